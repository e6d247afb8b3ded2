/*
 * Changes colour, light and sharpness of 8-bit four-channel pictures. Linear colour changes are
 * boiled down to one 3×4 matrix and run through `transformed`, per-channel curves become a
 * 256-entry table, and the rest walk the pixels or call OpenCV. Glow and sharpening build on
 * `blurred`. The row loops run in parallel, which works because each row of output depends on
 * finished inputs and is written by one worker. The only state kept between calls is the
 * soft-light table, filled on first use.
 */
#include "host/camera/looks/picture_kit.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace parvolan::camera::kit {

namespace {

constexpr double kRedLuma = 0.2126;
constexpr double kGreenLuma = 0.7152;
constexpr double kBlueLuma = 0.0722;

// The Rec. 709 luma of one BGRx pixel with the weights in 256ths (the rounded red and green, the
// rest for blue), so the greys stay exact.
inline int lumaOf(const uchar* bgrx) {
    constexpr int red = 54, green = 183, blue = 256 - red - green;
    static_assert(red == int(kRedLuma * 256 + 0.5) && green == int(kGreenLuma * 256 + 0.5));
    // The weights add up to 256 and the 128 rounds, so a grey of 200 gives (51200 + 128) >> 8 =
    // 200.
    return (blue * bgrx[0] + green * bgrx[1] + red * bgrx[2] + 128) >> 8;
}

// A 3×4 matrix on (r, g, b, 1) in 0..1, applied to 0..255 BGRx. Each product of a coefficient
// and an 8-bit value comes from a table in fixed point, so a pixel costs nine lookups and adds,
// rows in parallel: several times quicker than a floating-point matrix per pixel.
// `after`, when given, maps each result as a last step of the same pass.
cv::Mat transformed(const cv::Mat& picture, const double rgb[3][4], const std::array<uchar, 256>* after = nullptr) {
    // With 12 fraction bits a coefficient of 1 on 255 takes about 1.04 million, so an int holds
    // coefficients whose sizes add up to about 2000. More fraction bits would shrink that room.
    constexpr int kShift = 12;
    // [output blue, green, red][input blue, green, red][value]
    std::vector<int> table(3 * 3 * 256);
    int bias[3];
    // Matrix rows and columns run red, green, blue while the bytes run blue, green, red; this maps
    // one order to the other for both input and output.
    const int channelOf[3] = {2, 1, 0};
    for (int out = 0; out < 3; ++out) {
        const double* row = rgb[out];
        const int o = channelOf[out];
        for (int in = 0; in < 3; ++in) {
            const int i = channelOf[in];
            for (int v = 0; v < 256; ++v)
                table[(o * 3 + i) * 256 + v] = int(std::lround(row[in] * v * (1 << kShift)));
        }
        // The half added here turns the later shift into rounding: an offset of 0.5 is 522240,
        // plus 2048 is 524288, which shifts down to 128.
        bias[o] = int(std::lround(row[3] * 255 * (1 << kShift))) + (1 << (kShift - 1));
    }
    cv::Mat out(picture.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, picture.rows), [&](const cv::Range& rows) {
        const int* t = table.data();
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* in = picture.ptr<uchar>(y);
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < picture.cols; ++x) {
                const int b = in[4 * x], g = in[4 * x + 1], r = in[4 * x + 2];
                for (int c = 0; c < 3; ++c) {
                    const int* tc = t + c * 3 * 256;
                    // The sum may lie below 0 or above 255, so it is clamped before it becomes a
                    // byte or an index into `after`.
                    const int v = (tc[b] + tc[256 + g] + tc[512 + r] + bias[c]) >> kShift;
                    o[4 * x + c] = after ? (*after)[std::clamp(v, 0, 255)] : uchar(std::clamp(v, 0, 255));
                }
                // The input's fourth byte is not read; a caller that needs its alpha has to put it
                // back, as `hueTurned` does.
                o[4 * x + 3] = 255;
            }
        }
    });
    return out;
}

double smoothStep(double edge0, double edge1, double x) {
    // Edges that meet or cross give a hard step, which also keeps the division below from dividing
    // by zero.
    if (edge1 <= edge0)
        return x < edge0 ? 0 : 1;
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The PDF soft-light blend of source s over backdrop b, both 0..1.
double softLightOf(double b, double s) {
    if (s <= 0.5)
        return b - (1 - 2 * s) * b * (1 - b);
    // The two curves meet at a backdrop of 0.25, where both give 0.5, so the blend has no jump
    // there.
    const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
    return b + (2 * s - 1) * (d - b);
}

struct SoftLightTable {
    uchar values[256][256]; // [source][backdrop]
    SoftLightTable() {
        for (int s = 0; s < 256; ++s)
            for (int b = 0; b < 256; ++b)
                values[s][b] = cv::saturate_cast<uchar>(255 * softLightOf(b / 255.0, s / 255.0));
    }
};

// The 65536 blends are worked out once, on the first call; C++ makes the initialization of a local
// static wait for other threads, and the table is only read afterwards.
const SoftLightTable& softLightTable() {
    static const SoftLightTable table;
    return table;
}

} // namespace

double toLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Clamping first keeps light above 1, such as an exposure gain produces, at white and keeps the
// power away from negative values.
double toEncoded(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

cv::Mat colourMatrix(const cv::Mat& picture, const MatrixRow& red, const MatrixRow& green, const MatrixRow& blue) {
    // Alpha counts as a constant 1, so its coefficient and the bias fold into one offset.
    const double rgb[3][4] = {{red.red, red.green, red.blue, red.alpha + red.bias},
                              {green.red, green.green, green.blue, green.alpha + green.bias},
                              {blue.red, blue.green, blue.blue, blue.alpha + blue.bias}};
    return transformed(picture, rgb);
}

// c' = contrast·(mix(luma, c, s) + brightness − ½) + ½, written out as one matrix.
void controlsMatrix(double brightness, double saturation, double contrast, double rgb[3][4]) {
    const double luma[3] = {kRedLuma, kGreenLuma, kBlueLuma};
    for (int out = 0; out < 3; ++out) {
        // The luma weights add up to 1, so a grey stays grey at any saturation.
        for (int in = 0; in < 3; ++in)
            rgb[out][in] = contrast * ((1 - saturation) * luma[in] + (out == in ? saturation : 0));
        // The constant part of the formula: contrast 1.2 with brightness 0.1 gives 1.2 × (−0.4) +
        // 0.5 = 0.02.
        rgb[out][3] = contrast * (brightness - 0.5) + 0.5;
    }
}

std::array<uchar, 256> posterTable(int levels) {
    std::array<uchar, 256> table{};
    // At least two levels, so the division by `steps` is never by zero. Four levels make three
    // steps: 100 lies at 1.18, rounds to step 1 and becomes 85.
    const int steps = std::max(levels, 2) - 1;
    for (int v = 0; v < 256; ++v)
        table[v] = cv::saturate_cast<uchar>(255.0 * std::floor(v / 255.0 * steps + 0.5) / steps);
    return table;
}

cv::Mat colourControls(const cv::Mat& picture, double brightness, double saturation, double contrast) {
    double rgb[3][4];
    controlsMatrix(brightness, saturation, contrast, rgb);
    return transformed(picture, rgb);
}

cv::Mat posterizedControls(const cv::Mat& picture, double brightness, double saturation, double contrast, int levels) {
    double rgb[3][4];
    controlsMatrix(brightness, saturation, contrast, rgb);
    const std::array<uchar, 256> table = posterTable(levels);
    // The table sees the clamped result of the matrix, so the rounding to levels comes last, as if
    // it were a pass of its own.
    return transformed(picture, rgb, &table);
}

cv::Mat exposure(const cv::Mat& picture, double ev) {
    std::array<uchar, 256> table{};
    const double gain = std::pow(2.0, ev);
    // Decoding, gain and encoding depend on the channel's value alone, so 256 results cover the
    // picture however large it is. An `ev` of 0 gives a gain of 1, and each step up doubles the
    // light.
    for (int v = 0; v < 256; ++v)
        table[v] = cv::saturate_cast<uchar>(255 * toEncoded(gain * toLinear(v / 255.0)));
    return throughTable(picture, table);
}

cv::Mat addition(const cv::Mat& top, const cv::Mat& back) {
    cv::Mat out;
    // OpenCV saturates 8-bit sums, so bright parts stop at 255 instead of wrapping. Both pictures
    // must agree in size and channels.
    cv::add(top, back, out);
    return out;
}

// `greyTop` must be one channel and at least as large as `back`, since it is read at the same row
// and column.
cv::Mat softLight(const cv::Mat& back, const cv::Mat& greyTop, double opacity) {
    const SoftLightTable& table = softLightTable();
    // Opacity in 256ths: 256 gives exactly the table's value and 0 exactly the backdrop. Halfway,
    // a backdrop of 100 with a blend of 60 moves by (−40 × 128) >> 8 = −20 to 80.
    const int a = int(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    cv::Mat out(back.size(), back.type());
    cv::parallel_for_(cv::Range(0, back.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* b = back.ptr<uchar>(y);
            const uchar* s = greyTop.ptr<uchar>(y);
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < back.cols; ++x) {
                const uchar* row = table.values[s[x]];
                for (int c = 0; c < 3; ++c) {
                    const int v = b[4 * x + c];
                    o[4 * x + c] = uchar(v + (((row[v] - v) * a) >> 8));
                }
                o[4 * x + 3] = b[4 * x + 3];
            }
        }
    });
    return out;
}

cv::Mat vignette(const cv::Mat& picture, cv::Point2d centre, double radius, double intensity, double falloff) {
    // The light factor varies slowly: worked out on a quarter-size grid and spread by resizing.
    const int step = 4;
    // Rounding up and adding one cell makes the enlarged grid cover the whole picture: 1920
    // columns need 481 cells, which spread to 1924.
    cv::Mat light((picture.rows + step - 1) / step + 1, (picture.cols + step - 1) / step + 1, CV_32F);
    const double inner = radius * (1 - std::clamp(falloff, 0.0, 1.0));
    for (int y = 0; y < light.rows; ++y) {
        float* row = light.ptr<float>(y);
        for (int x = 0; x < light.cols; ++x) {
            const double d = std::hypot(x * step - centre.x, y * step - centre.y);
            // An intensity above 1 would make the factor negative, which the cast to a byte below
            // could not take, so it stops at black.
            row[x] = float(std::max(0.0, 1 - intensity * smoothStep(inner, radius, d)));
        }
    }
    cv::Mat full;
    cv::resize(light, full, cv::Size(light.cols * step, light.rows * step), 0, 0, cv::INTER_LINEAR);
    cv::Mat out(picture.size(), picture.type());
    cv::parallel_for_(cv::Range(0, picture.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* in = picture.ptr<uchar>(y);
            const float* k = full.ptr<float>(y);
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < picture.cols; ++x) {
                // With an intensity of zero or more the factor stays within 0..1, so the product
                // plus the rounding half fits a byte without clamping.
                for (int c = 0; c < 3; ++c)
                    o[4 * x + c] = uchar(in[4 * x + c] * k[x] + 0.5f);
                o[4 * x + 3] = in[4 * x + 3];
            }
        }
    });
    return out;
}

// Zero, negative and NaN sigmas all fail the first test and give a copy, so the result never
// shares the input's pixels.
cv::Mat blurred(const cv::Mat& picture, double sigma) {
    // Strengths come from a look another device may set: no blur for nonsense, and none wider
    // than the picture (which already looks like its own average).
    if (!(sigma > 0))
        return picture.clone();
    sigma = std::min(sigma, double(std::max(picture.cols, picture.rows)));
    if (sigma < 4) {
        cv::Mat out;
        cv::GaussianBlur(picture, out, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
        return out;
    }
    cv::Mat small;
    // Area averaging takes in every source pixel, so fine detail does not alias in the small copy.
    // Sigma shrinks with the picture: 12 here is 3 there.
    cv::resize(picture, small, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(), sigma / 4, sigma / 4, cv::BORDER_REPLICATE);
    cv::Mat out;
    cv::resize(small, out, picture.size(), 0, 0, cv::INTER_LINEAR);
    return out;
}

cv::Mat bloom(const cv::Mat& picture, double radius, double intensity) {
    // The blur's sigma is half the glow's radius; a radius of zero or less makes the glow the
    // picture itself.
    const cv::Mat glow = blurred(picture, radius / 2);
    cv::Mat out(picture.size(), picture.type());
    const int a = int(std::lround(std::clamp(intensity, 0.0, 1.0) * 256));
    cv::parallel_for_(cv::Range(0, picture.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* in = picture.ptr<uchar>(y);
            const uchar* g = glow.ptr<uchar>(y);
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < 4 * picture.cols; ++x) {
                // screen(in, a·glow) = in + a·glow − in·a·glow
                const int scaled = (g[x] * a) >> 8;
                // Screening cannot pass 255: white stays 255 whatever is added, and 200 with a
                // scaled glow of 50 gives 250 − 39 = 211. The loop covers all four bytes, so an
                // opaque fourth byte stays 255.
                o[x] = uchar(in[x] + scaled - (in[x] * scaled + 127) / 255);
            }
        }
    });
    return out;
}

cv::Mat vibrance(const cv::Mat& picture, double amount) {
    cv::Mat out(picture.size(), picture.type());
    cv::parallel_for_(cv::Range(0, picture.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* in = picture.ptr<uchar>(y);
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < picture.cols; ++x) {
                const float b = in[4 * x], g = in[4 * x + 1], r = in[4 * x + 2];
                const float high = std::max({r, g, b});
                const float low = std::min({r, g, b});
                const float chroma = (high - low) / 255.0f;
                const float mean = (r + g + b) / 3;
                // The boost fades with the square of the distance from grey. At amount 0.5, (150,
                // 120, 90) has a chroma of 0.235 and k of about 1.29, so around the mean of 120 it
                // becomes (159, 120, 81). Equal channels lie on the mean and do not move.
                const float k = 1 + float(amount) * (1 - chroma) * (1 - chroma);
                o[4 * x] = cv::saturate_cast<uchar>(mean + (b - mean) * k);
                o[4 * x + 1] = cv::saturate_cast<uchar>(mean + (g - mean) * k);
                o[4 * x + 2] = cv::saturate_cast<uchar>(mean + (r - mean) * k);
                o[4 * x + 3] = in[4 * x + 3];
            }
        }
    });
    return out;
}

cv::Mat sepia(const cv::Mat& picture, double intensity) {
    const double i = std::clamp(intensity, 0.0, 1.0);
    const double tone[3][3] = {{0.393, 0.769, 0.189}, {0.349, 0.686, 0.168}, {0.272, 0.534, 0.131}};
    double rgb[3][4];
    for (int out = 0; out < 3; ++out) {
        // Intensity 0 leaves the identity matrix. At 1 a grey of 100 becomes about (135, 120, 94)
        // in red, green and blue; bright greys reach the clamp in red first.
        for (int in = 0; in < 3; ++in)
            rgb[out][in] = i * tone[out][in] + (out == in ? 1 - i : 0);
        rgb[out][3] = 0;
    }
    return transformed(picture, rgb);
}

cv::Mat highlightShadow(const cv::Mat& picture, double shadows, double highlights) {
    // A gain per luma level: shadows pulled up towards light, highlights pushed down towards mid.
    std::array<float, 256> gain{};
    for (int v = 0; v < 256; ++v) {
        const double l = v / 255.0;
        // The lift vanishes at black and at white, so both ends hold. With shadows at 0.5, level
        // 51 (l = 0.2) rises to about 0.311, a gain of 1.56.
        const double lifted = l + shadows * 0.5 * (1 - l) * (1 - l) * l * 4 * (1 - smoothStep(0.0, 0.6, l) * 0.5);
        // Only levels above the middle are pressed down, by a factor that runs from 1 at mid grey
        // to `highlights` at white: at 0.5, white ends at 0.75, or 191. The join at the middle has
        // no jump when nothing is lifted there.
        const double kept = l > 0.5 ? 0.5 + (lifted - 0.5) * (highlights + (1 - highlights) * (1 - (l - 0.5) * 2)) : lifted;
        // Level 0 has its own gain because there is no luma to divide by; it still matters, since
        // a faint blue of up to 6 alone rounds to luma 0.
        gain[v] = v == 0 ? float(1 + shadows) : float(std::clamp(kept, 0.0, 1.0) / l);
    }
    // The luma of each pixel is worked out where it is used, without a picture of its own.
    cv::Mat out(picture.size(), picture.type());
    cv::parallel_for_(cv::Range(0, picture.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* in = picture.ptr<uchar>(y);
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < picture.cols; ++x) {
                // One gain for all three channels keeps their proportions, and so the hue, until a
                // channel reaches 255.
                const float k = gain[lumaOf(in + 4 * x)];
                for (int c = 0; c < 3; ++c)
                    o[4 * x + c] = cv::saturate_cast<uchar>(in[4 * x + c] * k);
                o[4 * x + 3] = in[4 * x + 3];
            }
        }
    });
    return out;
}

cv::Mat unsharp(const cv::Mat& picture, double radius, double intensity) {
    const cv::Mat soft = blurred(picture, std::max(radius, 0.5));
    cv::Mat out;
    // The weights add up to 1, so flat areas and the opaque fourth byte come out unchanged, and
    // only differences from the blur grow.
    cv::addWeighted(picture, 1 + intensity, soft, -intensity, 0, out);
    return out;
}

cv::Mat luma(const cv::Mat& picture) {
    cv::Mat out(picture.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, picture.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* in = picture.ptr<uchar>(y);
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < picture.cols; ++x)
                o[x] = uchar(lumaOf(in + 4 * x));
        }
    });
    return out;
}

cv::Mat greyPicture(const cv::Mat& luma) {
    cv::Mat out;
    cv::cvtColor(luma, out, cv::COLOR_GRAY2BGRA);
    return out;
}

cv::Mat shifted(const cv::Mat& picture, double dx) {
    cv::Mat out;
    // A positive `dx` moves the picture to the right; a fraction of a pixel is blended between
    // neighbours.
    const cv::Matx23d move(1, 0, dx, 0, 1, 0);
    cv::warpAffine(picture, out, move, picture.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 255));
    return out;
}

cv::Mat throughTable(const cv::Mat& picture, const std::array<uchar, 256>& table) {
    // The table has a column per channel, and the fourth maps each value to itself, which is what
    // keeps alpha.
    cv::Mat lut(1, 256, CV_8UC4);
    for (int v = 0; v < 256; ++v)
        lut.at<cv::Vec4b>(0, v) = cv::Vec4b(table[v], table[v], table[v], uchar(v));
    cv::Mat out;
    cv::LUT(picture, lut, out);
    return out;
}

cv::Mat hueTurned(const cv::Mat& picture, double radians) {
    // RGB → YIQ, turn I and Q, back: a matrix whose grey axis stays put.
    const cv::Matx33d toYiq(0.299, 0.587, 0.114, 0.596, -0.274, -0.322, 0.211, -0.523, 0.312);
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    const cv::Matx33d turn(1, 0, 0, 0, c, -s, 0, s, c);
    const cv::Matx33d m = toYiq.inv() * turn * toYiq;
    double rgb[3][4];
    for (int out = 0; out < 3; ++out) {
        for (int in = 0; in < 3; ++in)
            rgb[out][in] = m(out, in);
        rgb[out][3] = 0;
    }
    // `transformed` makes the fourth channel opaque; a premultiplied picture keeps its alpha.
    cv::Mat out = transformed(picture, rgb);
    // Copies channel 3 of the input over channel 3 of the result.
    const int mix[] = {3, 3};
    cv::mixChannels(&picture, 1, &out, 1, mix, 1);
    return out;
}

} // namespace parvolan::camera::kit
