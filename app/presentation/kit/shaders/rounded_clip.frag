#version 440
// Draws a picture placed at (pictureX, pictureY) inside a box, keeping only what lies inside
// the box's rounded rectangle of `radius`, with a one-pixel soft edge.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float pictureX;
    float pictureY;
    float pictureWidth;
    float pictureHeight;
    float boxWidth;
    float boxHeight;
    float radius;
};
layout(binding = 1) uniform sampler2D source;

void main() {
    vec2 p = vec2(pictureX, pictureY) + qt_TexCoord0 * vec2(pictureWidth, pictureHeight);
    vec2 centre = 0.5 * vec2(boxWidth, boxHeight);
    float r = min(radius, min(centre.x, centre.y));
    vec2 q = abs(p - centre) - (centre - vec2(r));
    float outside = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
    float inside = 1.0 - smoothstep(-0.5, 0.5, outside);
    fragColor = texture(source, qt_TexCoord0) * inside * qt_Opacity;
}
