#version 440
// A glossy orb of two colours that slowly swirl; `phase` turns the swirl, `time` moves it.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float surfaceWidth;
    float surfaceHeight;
    float time;
    float phase;
    vec4 colorA;
    vec4 colorB;
};

void main() {
    vec2 size = vec2(max(surfaceWidth, 1.0), max(surfaceHeight, 1.0));
    float side = min(size.x, size.y);
    // Centred, in units of the shortest side, so the orb stays round in any box.
    vec2 p = (qt_TexCoord0 * size - 0.5 * size) / side;
    float radius = 0.34;
    float distanceOut = length(p);
    float edge = 1.5 / side;
    float inside = 1.0 - smoothstep(radius - edge, radius + edge, distanceOut);
    if (inside <= 0.0) {
        fragColor = vec4(0.0);
        return;
    }
    float angle = atan(p.y, p.x) + phase * 6.2831853;
    float swirl = 0.5 + 0.5 * sin(3.0 * angle + 6.0 * distanceOut - 1.7 * time)
                      * cos(2.0 * p.x * 6.0 + 0.9 * time);
    float mixAmount = clamp(0.5 * (p.x / radius + 1.0) * 0.6 + 0.4 * swirl, 0.0, 1.0);
    vec4 color = mix(colorA, colorB, mixAmount);
    // A soft highlight up and to the left gives the orb its gloss.
    float gloss = smoothstep(0.22, 0.0, length(p - vec2(-0.11, -0.13)));
    color.rgb = mix(color.rgb, vec3(1.0), 0.35 * gloss);
    fragColor = color * inside * qt_Opacity;
}
