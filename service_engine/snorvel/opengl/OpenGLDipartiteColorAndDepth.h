#pragma once
// The layered colour-plus-depth renderer on OpenGL: every view tile of its
// square quilt target is drawn as a stack of flat, tile-sized layers, each
// discarding the pixels whose depth lies outside its slice. Runs where the
// renderer's context is current.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "service_engine/snorvel/DipartiteColorAndDepth.h"

namespace vantle {

class Mesh;
class OpenGLEncapsulation;
class Program;
class Renderer;

class OpenGLDipartiteColorAndDepth final : public DipartiteColorAndDepth {
public:
    OpenGLDipartiteColorAndDepth(std::shared_ptr<OpenGLEncapsulation> gl, std::shared_ptr<Renderer> renderer,
                                 int first_value, int second_value, int columns, int rows, int color_layout);

    // Programs, quilt target and mesh. ErrorInParams without columns or rows
    // or with more than the target has pixels; Failure when a resource
    // cannot be made.
    Results Create();

    // ErrorInParams for an empty input or parameters that make no picture
    // (see check_dipartite_layout); nothing is drawn then.
    Results RenderRGBA(std::shared_ptr<RenderTarget>& output, std::shared_ptr<Texture> rgba) override;
    Results RenderPlanarYUV(std::shared_ptr<RenderTarget>& output, std::shared_ptr<Texture> y,
                            std::shared_ptr<Texture> u, std::shared_ptr<Texture> v) override;
    Results RenderPacked(std::shared_ptr<RenderTarget>& output, std::shared_ptr<Texture> uyvy) override;
    int GetColorLayout() override { return color_layout_; }
    int GetColumns() override { return columns_; }
    int GetRows() override { return rows_; }
    int GetFirstValue() override { return first_value_; }
    int GetSecondValue() override { return second_value_; }

    // The packed layout's latest converted pictures, oldest first.
    std::size_t HistorySize() const { return history_.size(); }
    const std::shared_ptr<RenderTarget>& QuiltTarget() const { return target_; }

private:
    using BindStep = std::function<void()>;

    bool PackedLayout() const { return color_layout_ == 5 || color_layout_ == 6; }
    // Every tile and layer, under the parameter mutex.
    Results Draw(const BindStep& bind, std::shared_ptr<RenderTarget>& output);
    // The averaged background behind layer 0 of a tile.
    void DrawBackdrop(float tile_width, float tile_height);
    // The newest picture into the history, the history's mean into the
    // background.
    void AverageBackground(const std::shared_ptr<Texture>& uyvy);
    void DrawFullScreen(const std::shared_ptr<RenderTarget>& target, const std::shared_ptr<Program>& program);

    std::shared_ptr<OpenGLEncapsulation> gl_;
    std::shared_ptr<Renderer> renderer_;
    const int first_value_, second_value_, columns_, rows_, color_layout_;

    std::shared_ptr<Program> rgba_program_, yuv_program_, uyvy_program_, packed_program_;
    std::shared_ptr<Program> convert_program_, background_program_, average_program_;
    std::shared_ptr<RenderTarget> target_;
    std::shared_ptr<Mesh> mesh_;
    int tile_width_ = 0, tile_height_ = 0;
    std::deque<std::shared_ptr<RenderTarget>> history_;
    std::shared_ptr<RenderTarget> background_;
};

}  // namespace vantle
