#include "render/output/blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace render {

namespace {

// Below this sigma the true kernel is used; from it on, three boxes.
constexpr double k_box_sigma = 2;

// A box of left + 1 + right samples around each output sample.
struct BoxWindow {
    int left;
    int right;
};

std::array<BoxWindow, 3> box_windows(double sigma)
{
    auto const d = int(std::floor(sigma * 3 * std::sqrt(2 * std::numbers::pi) / 4 + 0.5));
    if (d % 2 == 1)
        return { { { d / 2, d / 2 }, { d / 2, d / 2 }, { d / 2, d / 2 } } };
    return { { { d / 2, d / 2 - 1 }, { d / 2 - 1, d / 2 }, { d / 2, d / 2 } } };
}

// The rounded mean of a box's samples: sum · (1 / size), computed in single precision. A sum of
// at most 255 · 2²⁰ samples is exact as a float, so only a sum that lies within a float's
// rounding of a half step can round the other way, by one.
float mean_factor(int size)
{
    return 1.0f / float(size);
}

uint8_t mean(uint32_t sum, float factor)
{
    return uint8_t(std::min(255.0f, float(sum) * factor + 0.5f));
}

// The true kernel to 3 sigma in 16-bit fixed point, summing to 65536; element k weighs the
// sample k − radius away.
std::vector<uint32_t> gaussian_kernel(double sigma)
{
    auto const radius = int(std::ceil(3 * sigma));
    std::vector<double> weights(size_t(2 * radius + 1));
    double total = 0;
    for (int k = -radius; k <= radius; ++k)
        total += weights[size_t(k + radius)] = std::exp(-double(k) * k / (2 * sigma * sigma));
    std::vector<uint32_t> kernel(weights.size());
    uint32_t given = 0;
    for (size_t k = 0; k < weights.size(); ++k)
        given += kernel[k] = uint32_t(std::lround(weights[k] / total * 65536));
    // What rounding left over goes to the centre, so a flat area keeps its value.
    kernel[size_t(radius)] += 65536 - given;
    return kernel;
}

void kernel_line(uint8_t const* in, uint8_t* out, int count, int step, std::vector<uint32_t> const& kernel)
{
    auto const radius = int(kernel.size() / 2);
    for (int i = 0; i < count; ++i) {
        uint64_t sum = 0;
        int const first = std::max(0, i - radius);
        int const last = std::min(count - 1, i + radius);
        for (int j = first; j <= last; ++j)
            sum += uint64_t(kernel[size_t(j - i + radius)]) * in[j * step];
        out[i * step] = uint8_t(std::min<uint64_t>(255, (sum + 32768) >> 16));
    }
}

// The pixels of a surface: `width` pixels of `channels` bytes a row, `stride` bytes apart.
struct Plane {
    uint8_t* data;
    int width;
    int height;
    int stride;
    int channels;
};

// Each row blurred along its length, channel by channel, through two row buffers with `pad`
// transparent pixels on either side: what a pass spreads beyond the surface is kept for the
// passes after it, as a Gaussian over transparency beyond the edge would have it.
template<typename Pass> void blur_rows(Plane const& plane, Pass const& pass, int passes, int pad)
{
    size_t const row_bytes = size_t(plane.width) * size_t(plane.channels);
    size_t const pad_bytes = size_t(pad) * size_t(plane.channels);
    int const count = plane.width + 2 * pad;
    std::vector<uint8_t> a(row_bytes + 2 * pad_bytes), b(a.size());
    for (int y = 0; y < plane.height; ++y) {
        auto* row = plane.data + size_t(y) * size_t(plane.stride);
        std::fill(a.begin(), a.end(), 0);
        std::memcpy(a.data() + pad_bytes, row, row_bytes);
        for (int p = 0; p < passes; ++p) {
            for (int c = 0; c < plane.channels; ++c)
                pass(p, a.data() + c, b.data() + c, count, plane.channels);
            std::swap(a, b);
        }
        std::memcpy(row, a.data() + pad_bytes, row_bytes);
    }
}

// One box pass down the columns of a whole image at once: a running sum per byte of a row, so
// that every step reads and writes whole rows, in loops the compiler turns into vector code.
void box_columns(uint8_t const* in, uint8_t* out, size_t row_bytes, int height, BoxWindow box)
{
    auto const factor = mean_factor(box.left + box.right + 1);
    std::vector<uint32_t> sums(row_bytes, 0);
    auto* const sum = sums.data();
    for (int j = 0; j <= std::min(box.right, height - 1); ++j) {
        auto const* source = in + size_t(j) * row_bytes;
        for (size_t k = 0; k < row_bytes; ++k)
            sum[k] += source[k];
    }
    for (int i = 0; i < height; ++i) {
        auto* target = out + size_t(i) * row_bytes;
        for (size_t k = 0; k < row_bytes; ++k)
            target[k] = mean(sum[k], factor);
        if (int const enter = i + box.right + 1; enter < height) {
            auto const* source = in + size_t(enter) * row_bytes;
            for (size_t k = 0; k < row_bytes; ++k)
                sum[k] += source[k];
        }
        if (int const leave = i - box.left; leave >= 0) {
            auto const* source = in + size_t(leave) * row_bytes;
            for (size_t k = 0; k < row_bytes; ++k)
                sum[k] -= source[k];
        }
    }
}

void kernel_columns(uint8_t const* in, uint8_t* out, size_t row_bytes, int height, std::vector<uint32_t> const& kernel)
{
    auto const radius = int(kernel.size() / 2);
    std::vector<uint64_t> sums(row_bytes);
    for (int i = 0; i < height; ++i) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int j = std::max(0, i - radius); j <= std::min(height - 1, i + radius); ++j) {
            auto const weight = kernel[size_t(j - i + radius)];
            auto const* source = in + size_t(j) * row_bytes;
            for (size_t k = 0; k < row_bytes; ++k)
                sums[k] += uint64_t(weight) * source[k];
        }
        auto* target = out + size_t(i) * row_bytes;
        for (size_t k = 0; k < row_bytes; ++k)
            target[k] = uint8_t(std::min<uint64_t>(255, (sums[k] + 32768) >> 16));
    }
}

// Every column blurred: the image copied into a tight buffer with `pad` transparent rows above
// and below, the passes run between it and a second one, and the result copied back.
template<typename Pass> void blur_columns(Plane const& plane, Pass const& pass, int passes, int pad)
{
    size_t const row_bytes = size_t(plane.width) * size_t(plane.channels);
    int const height = plane.height + 2 * pad;
    std::vector<uint8_t> a(row_bytes * size_t(height), 0), b(a.size());
    auto* inside = a.data() + size_t(pad) * row_bytes;
    for (int y = 0; y < plane.height; ++y)
        std::memcpy(inside + size_t(y) * row_bytes, plane.data + size_t(y) * size_t(plane.stride), row_bytes);
    for (int p = 0; p < passes; ++p) {
        pass(p, a.data(), b.data(), row_bytes, height);
        std::swap(a, b);
    }
    inside = a.data() + size_t(pad) * row_bytes;
    for (int y = 0; y < plane.height; ++y)
        std::memcpy(plane.data + size_t(y) * size_t(plane.stride), inside + size_t(y) * row_bytes, row_bytes);
}

// The plane's pixels with rows and columns swapped into `out` (sized width × height pixels), in
// tiles so that both sides are read and written a cache line at a time. A pixel is one byte
// (A8) or one 32-bit word (ARGB32).
template<typename Pixel> void transpose_pixels(Plane const& from, uint8_t* out, int out_stride)
{
    constexpr int k_tile = 32;
    for (int y0 = 0; y0 < from.height; y0 += k_tile) {
        for (int x0 = 0; x0 < from.width; x0 += k_tile) {
            int const y1 = std::min(from.height, y0 + k_tile);
            int const x1 = std::min(from.width, x0 + k_tile);
            for (int y = y0; y < y1; ++y) {
                auto const* row = from.data + size_t(y) * size_t(from.stride);
                for (int x = x0; x < x1; ++x) {
                    Pixel pixel;
                    std::memcpy(&pixel, row + size_t(x) * sizeof(Pixel), sizeof(Pixel));
                    std::memcpy(
                        out + size_t(x) * size_t(out_stride) + size_t(y) * sizeof(Pixel), &pixel, sizeof(Pixel));
                }
            }
        }
    }
}

void transpose(Plane const& from, uint8_t* out, int out_stride)
{
    if (from.channels == 1)
        transpose_pixels<uint8_t>(from, out, out_stride);
    else
        transpose_pixels<uint32_t>(from, out, out_stride);
}

// The rows blurred as columns of the transposed plane, so that the box passes run over whole rows
// of memory at once, as the column passes do.
template<typename Pass> void blur_rows_as_columns(Plane const& plane, Pass const& pass, int passes, int pad)
{
    int const stride = plane.height * plane.channels;
    std::vector<uint8_t> turned(size_t(stride) * size_t(plane.width));
    transpose(plane, turned.data(), stride);
    Plane const columns { turned.data(), plane.height, plane.width, stride, plane.channels };
    blur_columns(columns, pass, passes, pad);
    transpose(columns, plane.data, plane.stride);
}

void blur_plane(Plane const& plane, double sigma)
{
    if (sigma >= k_box_sigma) {
        auto const boxes = box_windows(sigma);
        int reach = 0;
        for (auto const& box : boxes)
            reach += std::max(box.left, box.right);
        auto const columns = [&](int p, uint8_t const* in, uint8_t* out, size_t row_bytes, int height) {
            box_columns(in, out, row_bytes, height, boxes[size_t(p)]);
        };
        blur_rows_as_columns(plane, columns, 3, reach);
        blur_columns(plane, columns, 3, reach);
        return;
    }
    auto const kernel = gaussian_kernel(sigma);
    blur_rows(
        plane,
        [&](int, uint8_t const* in, uint8_t* out, int count, int step) { kernel_line(in, out, count, step, kernel); },
        1, 0);
    blur_columns(
        plane,
        [&](int, uint8_t const* in, uint8_t* out, size_t row_bytes, int height) {
            kernel_columns(in, out, row_bytes, height, kernel);
        },
        1, 0);
}

}

int blur_reach(double sigma)
{
    if (!(sigma > 0) || !std::isfinite(sigma))
        return 0;
    return int(std::ceil(3 * sigma));
}

void blur(cairo_surface_t* surface, double sigma)
{
    if (!(sigma > 0) || !std::isfinite(sigma) || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return;
    auto const format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_A8 && format != CAIRO_FORMAT_ARGB32)
        return;
    cairo_surface_flush(surface);
    Plane const plane { cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
        cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface),
        format == CAIRO_FORMAT_A8 ? 1 : 4 };
    if (!plane.data || plane.width <= 0 || plane.height <= 0)
        return;
    blur_plane(plane, sigma);
    cairo_surface_mark_dirty(surface);
}

}
