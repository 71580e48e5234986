// Plane geometry in points (fractions allowed) and colours, shared by the renderer and the views.
#pragma once

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdint>

namespace gfx {

struct Point {
    double x = 0, y = 0;
    constexpr Point() = default;
    constexpr Point(double x_, double y_) : x(x_), y(y_) {}
    Point operator+(Point o) const { return {x + o.x, y + o.y}; }
    Point operator-(Point o) const { return {x - o.x, y - o.y}; }
    Point operator*(double s) const { return {x * s, y * s}; }
    bool operator==(const Point&) const = default;
    // The distance from the origin, by std::hypot; for example, (3, 4) gives 5.
    double length() const { return std::hypot(x, y); }
};

struct Size {
    double width = 0, height = 0;
    constexpr Size() = default;
    constexpr Size(double w, double h) : width(w), height(h) {}
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    constexpr Rect() = default;
    constexpr Rect(double x, double y, double w, double h) : origin(x, y), size(w, h) {}
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}
    bool operator==(const Rect&) const = default;

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    // The min and max accessors order the two edges, so a negative size still works: x 10 with
    // width -4 spans 6 to 10.
    double minX() const { return std::min(origin.x, origin.x + size.width); }
    double minY() const { return std::min(origin.y, origin.y + size.height); }
    double maxX() const { return std::max(origin.x, origin.x + size.width); }
    double maxY() const { return std::max(origin.y, origin.y + size.height); }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    Point center() const { return {midX(), midY()}; }
    // Written as !(w > 0) so that zero, negative and NaN sizes all count as empty.
    bool isEmpty() const { return !(size.width > 0) || !(size.height > 0); }

    // Half-open: the left and top edges are inside, the right and bottom edges are not.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    Rect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
    // Each inset is taken off both sides. Insetting a 10-wide rect by 6 leaves width -2, which
    // isEmpty reports as empty.
    Rect insetBy(double dx, double dy) const {
        return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy};
    }
    Rect intersection(const Rect& o) const {
        double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
        double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
        // Rects that are apart, or that only share an edge, give the all-zero rect rather than a
        // zero-sized rect at the touching point.
        if (x1 <= x0 || y1 <= y0) return {};
        return {x0, y0, x1 - x0, y1 - y0};
    }
    // Because of the rule above, two rects that only touch along an edge do not intersect.
    bool intersects(const Rect& o) const { return !intersection(o).isEmpty(); }
};

// An affine map p' = (a*x + c*y + tx, b*x + d*y + ty), as 2D view transforms use it.
struct Affine {
    // The defaults are the identity map.
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Affine identity() { return {}; }
    static Affine rotation(double radians) {
        double s = std::sin(radians), co = std::cos(radians);
        // A positive angle takes (1, 0) to (cos, sin): with y pointing down, a quarter turn sends
        // it to (0, 1).
        return {co, s, -s, co, 0, 0};
    }
    static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static Affine translation(double x, double y) { return {1, 0, 0, 1, x, y}; }

    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    bool operator==(const Affine&) const = default;

    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // this, then o.
    Affine concat(const Affine& o) const {
        // The result applies this map first, then o. For example, translation(5,
        // 0).concat(scale(2, 2)) gives a = d = 2 and tx = 10, so (1, 0) goes to (12, 0).
        return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c,
                c * o.b + d * o.d, tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty};
    }
    // Because concat applies its left side first, the rotation acts before this map's own scale,
    // rotation and translation.
    Affine rotated(double radians) const { return rotation(radians).concat(*this); }
    Affine scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
    double determinant() const { return a * d - b * c; }
    Affine inverted() const {
        double det = determinant();
        // A map whose determinant is nearly zero has no inverse, and it is returned unchanged.
        if (std::abs(det) < 1e-12) return *this;
        Affine r{d / det, -b / det, -c / det, a / det, 0, 0};
        // The inverse's translation is the inverse linear part applied to the translation,
        // negated, so that inverted().apply(apply(p)) gives back p.
        r.tx = -(r.a * tx + r.c * ty);
        r.ty = -(r.b * tx + r.d * ty);
        return r;
    }
    // The rotation angle and the scales along the two axes, for a map without shear.
    double angle() const { return std::atan2(b, a); }
    // The length of the image of the unit x axis. For scale(3, 2) then rotation, scaleX is 3 and
    // scaleY is 2.
    double scaleX() const { return std::hypot(a, b); }
    double scaleY() const { return std::hypot(c, d); }
    Rect applyToRect(const Rect& r) const;
};

inline Rect Affine::applyToRect(const Rect& r) const {
    // All four corners are mapped and then bounded, so a rotated rect grows: a unit square turned
    // 45 degrees gives a box about 1.414 wide.
    Point p[4] = {apply({r.minX(), r.minY()}), apply({r.maxX(), r.minY()}), apply({r.minX(), r.maxY()}),
                  apply({r.maxX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (auto& q : p) {
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// Components from 0 to 1.
struct Color {
    // A default Color is transparent black, the same as clear().
    double r = 0, g = 0, b = 0, a = 0;
    constexpr Color() = default;
    constexpr Color(double r_, double g_, double b_, double a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}
    bool operator==(const Color&) const = default;

    static constexpr Color clear() { return {0, 0, 0, 0}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color white() { return {1, 1, 1, 1}; }
    static constexpr Color red() { return {1, 0, 0, 1}; }
    static constexpr Color green() { return {0, 1, 0, 1}; }
    static constexpr Color blue() { return {0, 0, 1, 1}; }
    static constexpr Color gray() { return {0.5, 0.5, 0.5, 1}; }
    static constexpr Color darkGray() { return {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}; }
    static constexpr Color lightGray() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
    // No clamping here. 128 gives about 0.502, and values above 255 give components above 1.
    static constexpr Color fromRGB255(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
    static constexpr Color white(double w, double a) { return {w, w, w, a}; }

    Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
    bool isClear() const { return a <= 0; }
    // The value is clamped to 0..1 and then rounded to nearest. 0.5 gives lround(127.5), which is
    // 128.
    static uint8_t byte(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }
};

// WCAG's relative luminance of an opaque colour (0 black .. 1 white), and the contrast ratio of
// two colours (1 .. 21; text wants at least 4.5).
inline double relativeLuminance(Color c) {
    auto lin = [](double v) {
        v = std::clamp(v, 0.0, 1.0);
        // The sRGB transfer curve: a linear segment near black, then a power of 2.4.
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}
inline double contrastRatio(Color a, Color b) {
    double la = relativeLuminance(a), lb = relativeLuminance(b);
    // The 0.05 offsets bound the ratio. Black on white gives 1.05 / 0.05, which is 21, and equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// Of `candidates`, the first whose contrast with `background` reaches `wanted`, else the one with
// the most contrast.
inline Color readableOn(Color background, std::initializer_list<Color> candidates, double wanted = 4.5) {
    Color best;
    // Starting below any real ratio makes the first candidate the fallback. An empty list returns
    // Color(), which is clear.
    double bestRatio = -1;
    for (Color c : candidates) {
        double r = contrastRatio(c, background);
        if (r >= wanted) return c;
        // Only a strictly higher ratio replaces the best, so among ties the earlier candidate
        // wins.
        if (r > bestRatio) best = c, bestRatio = r;
    }
    return best;
}
constexpr double kTextContrast = 4.5;

inline Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
inline Size lerp(Size a, Size b, double t) { return {a.width + (b.width - a.width) * t, a.height + (b.height - a.height) * t}; }
inline double lerp(double a, double b, double t) { return a + (b - a) * t; }
inline Color lerp(Color a, Color b, double t) {
    return {lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t), lerp(a.a, b.a, t)};
}
inline Affine lerp(const Affine& x, const Affine& y, double t) {
    // Interpolate rotation and scale separately so that a quarter turn stays rigid halfway.
    double a0 = x.angle(), a1 = y.angle();
    // da is brought into -pi..pi so the rotation takes the short way: from 170 degrees to -170
    // degrees it turns 20 degrees, not 340.
    double da = a1 - a0;
    const double pi = 3.14159265358979323846;
    while (da > pi) da -= 2 * pi;
    while (da < -pi) da += 2 * pi;
    double sx = lerp(x.scaleX(), y.scaleX(), t), sy = lerp(x.scaleY(), y.scaleY(), t);
    // The scale acts first and the rotation after it, so the scales stay along the map's own
    // rotated axes.
    Affine r = Affine::scale(sx, sy).concat(Affine::rotation(a0 + da * t));
    // Only the translation is interpolated component by component. With t = 0.5 between tx 0 and
    // tx 10, the result has tx 5.
    r.tx = lerp(x.tx, y.tx, t);
    r.ty = lerp(x.ty, y.ty, t);
    return r;
}

}  // namespace gfx
