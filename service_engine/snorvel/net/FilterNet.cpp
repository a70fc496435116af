/*
 * Moves video frames through a graph of GPU draws: places hold or receive pictures (a frame
 * source, one fixed frame, a render target, a frame sink), and each transition draws its input
 * place into each of its outputs. Firing a place fires its transitions in order; each one acquires
 * its input for reading, then acquires, runs and releases every output in turn, releases the input
 * and finally fires the outputs, so the graph is walked depth-first. FilterNet holds the root, the
 * name maps Collect builds, and the input texture slots that picture places fill and the renderer
 * binds.
 */
#include "service_engine/snorvel/net/FilterNet.h"

#include <algorithm>
#include <csignal>
#include <string>
#include <utility>

#include "platform/os/Os.h"
#include "service_engine/core/Logger.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IFrameSink.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/FrameFlags.h"
#include "service_engine/snorvel/Matrix4.h"
#include "service_engine/snorvel/net/PixelLayout.h"
#include "service_engine/snorvel/Mesh.h"
#include "service_engine/snorvel/PixelBuffer.h"
#include "service_engine/snorvel/Program.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

namespace {

// Winding passed with every full-screen quad this file draws.
constexpr int kGlCw = 0x0900;

// A texture for one plane of the frame, shaped as its row says. Planes of an
// interlaced picture go into Fields textures of half its height that hold one
// field.
std::shared_ptr<Texture> texture_for_plane(Renderer& renderer, const PixelLayout& layout, const Image& image) {
    // Example: a 1920x1080 plane with organisation 1 gets a 1920x540 texture with organisation 3,
    // and organisation 2 maps to 4; any other organisation keeps the full height and 0. Whole
    // planes keep the picture's own format rather than the row's texture format.
    auto height = static_cast<int>(image.GetHeight());
    if (layout.upload == PlaneUpload::Whole)
        return renderer.CreateTexture(static_cast<int>(image.GetWidth()), height, image.GetFormat(),
                                      image.GetColumns(), image.GetRows(), image.GetAspect(), 0);
    int organization = 0;
    if (image.GetOrganization() == 1 || image.GetOrganization() == 2) {
        height /= 2;
        organization = image.GetOrganization() == 1 ? 3 : 4;
    }
    return renderer.CreateTexture(static_cast<int>(image.GetWidth()), height, layout.texture_format,
                                  image.GetColumns(), image.GetRows(), image.GetAspect(), organization);
}

// Binds (or, with no net, unbinds) the textures the frame draws from.
void bind_frame_textures(Renderer& renderer, const FrameLayout& layout, FilterNet* net) {
    auto slot = [net](FilterNet::InputSlot s) { return net ? net->InputTexture(s) : nullptr; };
    switch (layout.binding) {
        case FrameLayout::Binding::Row:
            for (const auto& plane : layout.row->Planes()) {
                auto texture = slot(plane.slot);
                // Each plane of the row goes to the setter for its slot; any slot other than Y, U,
                // V and UYVY falls to the diffuse texture.
                switch (plane.slot) {
                    case FilterNet::SlotY: renderer.SetYTexture(std::move(texture)); break;
                    case FilterNet::SlotU: renderer.SetUTexture(std::move(texture)); break;
                    case FilterNet::SlotV: renderer.SetVTexture(std::move(texture)); break;
                    case FilterNet::SlotUyvy: renderer.SetUYVYTexture(std::move(texture)); break;
                    default: renderer.SetDiffuseTexture(std::move(texture)); break;
                }
            }
            break;
        // External frames take nothing from the net; the external texture is set to null whether
        // binding or unbinding.
        case FrameLayout::Binding::External:
            renderer.SetExternalTexture(nullptr);
            break;
        case FrameLayout::Binding::Rgba:
            renderer.SetDiffuseTexture(slot(FilterNet::SlotRgba));
            break;
        case FrameLayout::Binding::None:
            break;
    }
}

}  // namespace

// The playlist position wins when it is set: playlist_time 30 of playlist_total 120 gives 25.
// Otherwise time over duration is used, so 45 of 90 gives 50. With neither, false is returned and
// percent is left untouched.
bool frame_progress(const Frame& frame, float& percent) {
    if (frame.playlist_total >= 1 && frame.playlist_time >= 0) {
        percent = static_cast<float>(frame.playlist_time) / static_cast<float>(frame.playlist_total) * 100.0f;
        return true;
    }
    if (frame.duration >= 1) {
        percent = static_cast<float>(frame.time) / static_cast<float>(frame.duration) * 100.0f;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- places

FilterPlace::FilterPlace(std::wstring name) : name_(std::move(name)) {}
FilterPlace::~FilterPlace() = default;

// Transitions fire in the order they were added.
Results FilterPlace::AddTransition(std::shared_ptr<FilterTransition> transition) {
    if (!transition) return Results::ErrorInParams;
    transitions_.push_back(std::move(transition));
    return Results::Completion;
}

// Any mode other than kPlaceRead is handled as a write; the renderer is required, but the net is
// not checked here.
Results FilterPlace::Acquire(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                             int mode) {
    if (!renderer) return Results::ErrorInParams;
    return mode == kPlaceRead ? AcquireRead(net, renderer) : AcquireWrite(renderer);
}

Results FilterPlace::Release(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                             int mode) {
    if (!renderer) return Results::ErrorInParams;
    return mode == kPlaceRead ? ReleaseRead(net, renderer) : ReleaseWrite(renderer);
}

// The base place supports neither reading nor writing; subclasses override only the directions
// they serve.
Results FilterPlace::AcquireRead(const std::shared_ptr<FilterNet>&, const std::shared_ptr<Renderer>&) {
    return Results::ErrorInParams;
}
Results FilterPlace::AcquireWrite(const std::shared_ptr<Renderer>&) { return Results::ErrorInParams; }
Results FilterPlace::ReleaseRead(const std::shared_ptr<FilterNet>&, const std::shared_ptr<Renderer>&) {
    return Results::ErrorInParams;
}
Results FilterPlace::ReleaseWrite(const std::shared_ptr<Renderer>&) { return Results::ErrorInParams; }

Results FilterPlace::ChooseProgram(Renderer&, bool, std::shared_ptr<Program>&) { return Results::ErrorInParams; }

// The place passes itself as the transition's input. The first result other than Completion ends
// the loop and is returned, so later transitions do not run for this firing.
Results FilterPlace::Fire(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer) {
    const auto self = shared_from_this();
    for (const auto& transition : transitions_) {
        const Results r = transition->Fire(net, renderer, self);
        if (r != Results::Completion) return r;
    }
    return Results::Completion;
}

// Records named places and, through the transitions, everything reachable below; unnamed places
// are walked but not recorded, and a repeated name keeps the last place reached.
void FilterPlace::Collect(FilterPlaceMap& places, FilterTransitionMap& transitions) {
    if (!name_.empty()) places[name_] = shared_from_this();
    for (const auto& transition : transitions_) transition->Collect(places, transitions);
}

// Reaches every place below through the transitions' outputs.
void FilterPlace::Stop() {
    for (const auto& transition : transitions_) transition->Stop();
}

std::int32_t FilterPlace::GetWidth() { return GetExtent().width; }
std::int32_t FilterPlace::GetHeight() { return GetExtent().height; }
float FilterPlace::GetAspect() { return ExtentAspect(); }

// Example: 1920x1080 gives 1.778. A zero width or height logs and returns 0 rather than dividing.
float FilterPlace::ExtentAspect() {
    const Extent e = GetExtent();
    if (e.width != 0 && e.height != 0) return static_cast<float>(e.width) / static_cast<float>(e.height);
    log_utf8(Debug, "Cannot calculate aspect ratio");
    return 0.0f;
}

// ---------------------------------------------------------------- picture places

Results PicturePlace::UploadFrame(const std::shared_ptr<Frame>& frame, const std::shared_ptr<FilterNet>& net,
                                  const std::shared_ptr<Renderer>& renderer) {
    // Three storage kinds are handled: a frame outside any texture uploads itself into an acquired
    // RGBA texture through an acquired pixel buffer; a frame already in a texture goes straight
    // into its row's first slot; a planar frame is copied plane by plane into the net's textures.
    // Any other combination uploads nothing but still goes on to the binding below.
    if (!frame || !renderer || !net) return Results::ErrorInParams;
    const int storage = frame->GetStorageKind();
    const FrameLayout layout = frame_layout(*frame);
    const PixelLayout* row = layout.row;

    if (storage == kStorageOutsideFrame) {
        const auto width = static_cast<int>(frame->GetWidth());
        const auto height = static_cast<int>(frame->GetHeight());
        auto texture = renderer->AcquireTexture(width, height, kGlRgba, 1, 1, 1.0f, 0);
        auto buffer = renderer->AcquirePixelBuffer(frame->GetWidth(), frame->GetHeight(), frame->GetPitch());
        const Results uploaded = frame->UploadToTexture(texture, buffer);
        if (uploaded != Results::Completion) return uploaded;
        net->InputTexture(FilterNet::SlotRgba) = texture;
    } else if (storage == kStorageInTexture && row && row->resident) {
        // A prepared texture, when present, is used in place of the frame's own, and
        // alternate_texture_ remembers that choice for the quilt settings and the release.
        alternate_texture_ = static_cast<bool>(frame->prepared_texture);
        net->InputTexture(row->Planes()[0].slot) = alternate_texture_ ? frame->prepared_texture : frame->texture;
    } else if (storage == kStorageInPlanes && row) {
        // A row that refuses an alpha plane rejects the whole frame if one is attached.
        if (row->refuses_alpha_plane && frame->planes[kPlaneAlpha]) return Results::ErrorInParams;
        // Input textures are made for the first frame and reused after it.
        const bool made = net->InputTexture(FilterNet::SlotY) || net->InputTexture(FilterNet::SlotRgba) ||
                          net->InputTexture(FilterNet::SlotUyvy);
        // Textures are made only when none of the Y, RGBA or UYVY slots is filled, so their sizes
        // come from the first frame; a plane whose picture is missing gets no texture.
        if (!made)
            for (const auto& plane : row->Planes())
                if (const auto& picture = row->Picture(*frame, plane))
                    net->InputTexture(plane.slot) = texture_for_plane(*renderer, *row, *picture);
        for (const auto& plane : row->Planes()) {
            const auto& texture = net->InputTexture(plane.slot);
            const auto& picture = row->Picture(*frame, plane);
            // Each plane that has both a texture and a picture is uploaded whole on every frame.
            if (texture && picture) upload_whole_image(*texture, *picture);
        }
    }

    // Without layout flags the frame is uploaded but not bound, not recorded in current_frame_ and
    // not reported as progress.
    if (layout.flags == 0) return Results::Completion;

    // Quilt settings: the bound texture's, then the source's on top; the
    // source's quilt is encoded in a prepared picture already.
    int columns = 1, rows = 1;
    float aspect = 1.0f;
    // Each call overwrites all three values, so the RGBA slot's texture wins over the row's first
    // plane when both apply.
    auto take = [&](const std::shared_ptr<Texture>& texture) {
        if (!texture) return;
        columns = texture->GetColumns();
        rows = texture->GetRows();
        aspect = texture->GetAspect();
    };
    if (row) take(net->InputTexture(row->Planes()[0].slot));
    if (layout.flags & FrameFlags::Rgba) take(net->InputTexture(FilterNet::SlotRgba));
    IFrameSource* source = alternate_texture_ ? nullptr : QuiltSource();
    // The source overrides each value separately: a 5x9 texture with the source reporting only 8
    // columns gives 8x9 and keeps the texture's aspect.
    if (source) {
        std::uint32_t c = 0, r = 0;
        float a = 0;
        if (source->GetQuiltColumns(c) == Results::Completion) columns = static_cast<int>(c);
        if (source->GetQuiltRows(r) == Results::Completion) rows = static_cast<int>(r);
        if (source->GetQuiltAspect(a) == Results::Completion) aspect = a;
    }
    renderer->SetTileColumns(columns);
    renderer->SetTileRows(rows);
    renderer->SetQuiltAspect(aspect);
    bind_frame_textures(*renderer, layout, net.get());

    // Holding the frame keeps it alive until ReleaseRead; ChooseProgram and ReleaseRead both read
    // their layout from it.
    current_frame_ = frame;
    float progress = 0.0f;
    // A frame with no playlist total or duration leaves progress at 0, so the net's progress is
    // reset rather than kept.
    frame_progress(*frame, progress);
    net->SetProgress(progress);
    return Results::Completion;
}

Results PicturePlace::ReleaseRead(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer) {
    // Aborted when no frame is recorded, as after an upload that ended before recording one.
    if (!current_frame_) return Results::Aborted;
    // Outside-frame textures are dropped from the RGBA slot; other frames are only unbound, their
    // planar textures stay in the net's slots for the next frame, and the prepared-texture choice
    // is cleared.
    if (current_frame_->GetStorageKind() == kStorageOutsideFrame) {
        if (net) net->InputTexture(FilterNet::SlotRgba).reset();
        renderer->SetDiffuseTexture(nullptr);
    } else {
        bind_frame_textures(*renderer, frame_layout(*current_frame_), nullptr);
        alternate_texture_ = false;
    }
    current_frame_.reset();
    return Results::Completion;
}

Results PicturePlace::ChooseProgram(Renderer& renderer, bool lenticular, std::shared_ptr<Program>& program) {
    if (!current_frame_) return Results::ErrorInParams;
    // Only the External, RectQuilt and Quilt programs depend on the lenticular flag; None leaves
    // program untouched and reports NotImplemented.
    switch (frame_layout(*current_frame_).program) {
        case LayoutProgram::Uyvy: program = renderer.GetUYVYProgram(); break;
        case LayoutProgram::External: program = renderer.GetExternalProgram(lenticular); break;
        case LayoutProgram::YuvPlanar: program = renderer.GetYUVPlanarProgram(); break;
        case LayoutProgram::YuvFullRange: program = renderer.GetYUVPlanarFullRangeProgram(); break;
        case LayoutProgram::RectQuilt: program = renderer.GetRectQuiltProgram(lenticular); break;
        case LayoutProgram::Quilt: program = renderer.GetQuiltProgram(lenticular); break;
        case LayoutProgram::None: return Results::NotImplemented;
    }
    return Results::Completion;
}

FrameSourcePlace::FrameSourcePlace(std::shared_ptr<IFrameSource> source, std::wstring name)
    : PicturePlace(std::move(name)), source_(std::move(source)) {}

// A new frame is taken from the source on every read; a source result other than Completion is
// passed back and nothing is uploaded.
Results FrameSourcePlace::AcquireRead(const std::shared_ptr<FilterNet>& net,
                                      const std::shared_ptr<Renderer>& renderer) {
    if (!source_) return Results::ErrorInParams;
    std::shared_ptr<Frame> frame;
    const Results got = source_->GetFrame(renderer, frame);
    if (got != Results::Completion) return got;
    return UploadFrame(frame, net, renderer);
}

// The getters' results are ignored; the extent keeps whatever they wrote or its defaults.
FilterPlace::Extent FrameSourcePlace::GetExtent() {
    Extent e;
    if (source_) {
        source_->GetWidth(e.width);
        source_->GetHeight(e.height);
    }
    return e;
}

// Returns the source's quilt aspect, not the width over height that FilterPlace::GetAspect
// computes; 0 with no source or when the getter writes nothing.
float FrameSourcePlace::GetAspect() {
    float aspect = 0;
    if (source_) source_->GetQuiltAspect(aspect);
    return aspect;
}

FramePlace::FramePlace(std::shared_ptr<Frame> frame, std::wstring name)
    : PicturePlace(std::move(name)), frame_(std::move(frame)) {}
FramePlace::FramePlace(std::shared_ptr<IFrameSource> source, std::shared_ptr<Frame> frame, std::wstring name)
    : PicturePlace(std::move(name)), source_(std::move(source)), frame_(std::move(frame)) {}

// The same frame is uploaded again on every read; a null frame_ gives ErrorInParams from
// UploadFrame.
Results FramePlace::AcquireRead(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer) {
    return UploadFrame(frame_, net, renderer);
}

FilterPlace::Extent FramePlace::GetExtent() {
    return {static_cast<std::int32_t>(frame_width(frame_)), static_cast<std::int32_t>(frame_height(frame_))};
}

float FramePlace::GetAspect() { return frame_aspect(frame_); }

// ---------------------------------------------------------------- render targets and sinks

RenderTargetPlace::RenderTargetPlace(std::shared_ptr<RenderTarget> target, std::wstring name)
    : FilterPlace(std::move(name)), target_(std::move(target)) {}

// The target's texture becomes both the RGBA input and the diffuse texture, so what an earlier
// transition drew into the target is read here.
Results RenderTargetPlace::AcquireRead(const std::shared_ptr<FilterNet>& net,
                                       const std::shared_ptr<Renderer>& renderer) {
    if (!target_ || !net) return Results::ErrorInParams;
    auto texture = target_->GetTexture();
    net->InputTexture(FilterNet::SlotRgba) = texture;
    renderer->SetDiffuseTexture(texture);
    return Results::Completion;
}

// Binding the target sends the transition's draw into it until ReleaseWrite unbinds it.
Results RenderTargetPlace::AcquireWrite(const std::shared_ptr<Renderer>&) {
    if (!target_) return Results::ErrorInParams;
    target_->Bind();
    return Results::Completion;
}

Results RenderTargetPlace::ReleaseRead(const std::shared_ptr<FilterNet>& net,
                                       const std::shared_ptr<Renderer>& renderer) {
    if (net) net->InputTexture(FilterNet::SlotRgba).reset();
    renderer->SetDiffuseTexture(nullptr);
    return Results::Completion;
}

Results RenderTargetPlace::ReleaseWrite(const std::shared_ptr<Renderer>&) {
    if (!target_) return Results::ErrorInParams;
    target_->Unbind();
    return Results::Completion;
}

// Target contents are always drawn with the quilt program, whatever was rendered into them.
Results RenderTargetPlace::ChooseProgram(Renderer& renderer, bool lenticular, std::shared_ptr<Program>& program) {
    program = renderer.GetQuiltProgram(lenticular);
    return Results::Completion;
}

FilterPlace::Extent RenderTargetPlace::GetExtent() {
    auto texture = target_ ? target_->GetTexture() : nullptr;
    return texture ? Extent{texture->GetWidth(), texture->GetHeight()} : Extent{};
}

// Example: a 5x9 quilt texture with aspect 0.75 reports 0.75, while a single-view 1920x1080
// texture falls back to 1.778.
float RenderTargetPlace::GetAspect() {
    // A target holding a converted quilt carries the quilt's view aspect.
    auto texture = target_ ? target_->GetTexture() : nullptr;
    if (texture && texture->GetColumns() * texture->GetRows() > 1 && texture->GetAspect() > 0)
        return texture->GetAspect();
    return ExtentAspect();
}

SinkPlace::SinkPlace(std::shared_ptr<IFrameSink> sink, std::wstring name)
    : FilterPlace(std::move(name)), sink_(std::move(sink)) {}

// The image matches the sink's size, negative sizes taken as 0, and spare_ is handed to
// Image::ReuseUnfilled along with it.
Results SinkPlace::AcquireWrite(const std::shared_ptr<Renderer>&) {
    if (!sink_) return Results::ErrorInParams;
    // The download fills every byte; a failed one is never written.
    image_ = Image::ReuseUnfilled(spare_, static_cast<std::uint32_t>(std::max(0, sink_->GetWidth())),
                                  static_cast<std::uint32_t>(std::max(0, sink_->GetHeight())), kGlRgba);
    return Results::Completion;
}

// The image is dropped after each write; spare_ is kept until Stop.
Results SinkPlace::ReleaseWrite(const std::shared_ptr<Renderer>&) {
    image_.reset();
    return Results::Completion;
}

// The sink is closed before the places below it are stopped.
void SinkPlace::Stop() {
    spare_.reset();
    if (sink_) sink_->Close();
    FilterPlace::Stop();
}

FilterPlace::Extent SinkPlace::GetExtent() { return sink_ ? Extent{sink_->GetWidth(), sink_->GetHeight()} : Extent{}; }

// ---------------------------------------------------------------- transitions

FilterTransition::FilterTransition(std::wstring name) : name_(std::move(name)) {}
FilterTransition::~FilterTransition() = default;

// Outputs are drawn into and fired in the order they were added.
Results FilterTransition::AddOutput(std::shared_ptr<FilterPlace> place) {
    if (!place) return Results::ErrorInParams;
    outputs_.push_back(std::move(place));
    return Results::Completion;
}

Results FilterTransition::Fire(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                               const std::shared_ptr<FilterPlace>& input) {
    if (!renderer || !input) return Results::ErrorInParams;
    // A named breakpoint for debugging a net; without a debugger it would end the process.
    if (name_ == L"DEBUG_BREAK" && os::debugger_attached()) std::raise(SIGTRAP);
    // If the input cannot be read nothing is drawn, and the result goes back to FilterPlace::Fire,
    // which then skips the place's remaining transitions.
    const Results acquired = input->Acquire(net, renderer, kPlaceRead);
    if (acquired != Results::Completion) return acquired;
    // Each output is acquired, drawn and released in turn, whatever those steps return; all of
    // them are drawn before the input is released and before any output fires.
    for (const auto& output : outputs_) {
        output->Acquire(net, renderer, kPlaceWrite);
        Run(net, renderer, input, output);
        output->Release(net, renderer, kPlaceWrite);
    }
    input->Release(net, renderer, kPlaceRead);
    // Outputs fire depth-first after the input's release; their results do not change this
    // transition's Completion.
    for (const auto& output : outputs_) output->Fire(net, renderer);
    return Results::Completion;
}

void FilterTransition::Collect(FilterPlaceMap& places, FilterTransitionMap& transitions) {
    if (!name_.empty()) transitions[name_] = shared_from_this();
    for (const auto& output : outputs_) output->Collect(places, transitions);
}

void FilterTransition::Stop() {
    for (const auto& output : outputs_) output->Stop();
}

// The program is chosen once and cached in program_, so later fires reuse it even if the input's
// frame layout changes; with no input the quilt program is fetched again on every call. A failed
// choice leaves program_ empty, so the next call tries again, and the renderer's program is not
// set.
Results FilterTransition::ActivateProgram(const std::shared_ptr<FilterNet>& net,
                                          const std::shared_ptr<Renderer>& renderer,
                                          const std::shared_ptr<FilterPlace>& input, int mode) {
    if (!net || !renderer) return Results::ErrorInParams;
    const bool lenticular = mode == kProgramLenticular;
    if (program_) log_utf8(Debug, "reactivating shader");
    if (!input) {
        program_ = renderer->GetQuiltProgram(lenticular);
    } else if (!program_) {
        const Results chosen = input->ChooseProgram(*renderer, lenticular, program_);
        if (chosen != Results::Completion) return chosen;
    }
    renderer->SetProgram(program_);
    // The raw mode goes to the renderer; only kProgramLenticular counts as lenticular for the
    // choice above.
    renderer->SetLenticularFlag(mode);
    return Results::Completion;
}

Results FilterTransition::Run(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                              const std::shared_ptr<FilterPlace>& input, const std::shared_ptr<FilterPlace>& output) {
    if (!input || !output) return Results::ErrorInParams;
    // A render target feeding a sink is downloaded and written instead of drawn; every other pair
    // is drawn.
    if (dynamic_cast<RenderTargetPlace*>(input.get()) && dynamic_cast<SinkPlace*>(output.get())) {
        const auto target = input->GetRenderTarget();
        const auto image = output->GetSinkImage();
        if (!target || !image || !output->GetSink()) return Results::ErrorInParams;
        // A failed download would encode a blank picture.
        const Results downloaded = target->Download(image);
        if (downloaded != Results::Completion) return Results::Failure;
        return output->GetSink()->WriteFrame(image);
    }
    // The draw goes ahead whatever ActivateProgram returns, and the program is cleared afterwards
    // so later draws do not inherit it.
    ActivateProgram(net, renderer, input, kProgramPlain);
    // v up keeps the picture as stored: first row at v = 0.
    DrawPicture(renderer, input, true);
    renderer->SetProgram(nullptr);
    return Results::Completion;
}

Results FilterTransition::DrawPicture(const std::shared_ptr<Renderer>& renderer,
                                      const std::shared_ptr<FilterPlace>& input, bool flipped) {
    if (!renderer) return Results::ErrorInParams;
    const float visible = input ? frame_visible_fraction(input->GetCurrentFrame()) : 1.0f;
    if (visible >= 1.0f) return DrawQuad(renderer, flipped);
    // Example: a visible fraction of 0.75 scales the horizontal texture coordinate to 0..0.75, so
    // only the first three quarters stretch across the quad; the transform is reset to identity
    // afterwards so later draws are not scaled.
    renderer->SetTextureTransform(mat4_scale(visible, 1.0f, 1.0f));
    const Results drawn = DrawQuad(renderer, flipped);
    renderer->SetTextureTransform(mat4_identity());
    return drawn;
}

Results FilterTransition::DrawQuad(const std::shared_ptr<Renderer>& renderer, bool flipped) {
    if (!renderer) return Results::ErrorInParams;
    // Identity world, view and projection matrices pass the quad's coordinates through unchanged;
    // a renderer that gives no quad yields Failure.
    renderer->SetWorldMatrix(mat4_identity());
    renderer->SetViewMatrix(mat4_identity());
    renderer->SetProjectionMatrix(mat4_identity());
    auto quad = renderer->FullScreenQuad(flipped);
    if (!quad) return Results::Failure;
    return renderer->DrawMesh(quad, false, kGlCw);
}

// ---------------------------------------------------------------- net

FilterNet::FilterNet(std::shared_ptr<FilterPlace> root) {
    // A null root leaves the net empty, and Fire then returns ErrorInParams until SetRootPlace
    // supplies one.
    if (root) SetRootPlace(std::move(root));
}
FilterNet::~FilterNet() = default;

Results FilterNet::SetRootPlace(std::shared_ptr<FilterPlace> root) {
    // The maps are rebuilt from scratch under the mutex, so names from an earlier root can no
    // longer be found.
    std::lock_guard<std::mutex> lock(mutex_);
    root_ = std::move(root);
    places_.clear();
    transitions_.clear();
    if (root_) root_->Collect(places_, transitions_);
    return Results::Completion;
}

std::shared_ptr<FilterPlace> FilterNet::GetRootPlace() {
    std::lock_guard<std::mutex> lock(mutex_);
    return root_;
}

Results FilterNet::Fire(const std::shared_ptr<Renderer>& renderer) {
    // Once Stop has run every fire is Aborted. The root is copied under the lock and fired without
    // holding it.
    if (stopped_) return Results::Aborted;
    auto root = GetRootPlace();
    if (!root) return Results::ErrorInParams;
    return root->Fire(shared_from_this(), renderer);
}

Results FilterNet::GetPlaceTarget(const std::wstring& name, std::shared_ptr<RenderTarget>& target) {
    // The target is cleared first so a failed lookup never leaves a stale one; only names of
    // RenderTargetPlace entries succeed.
    std::lock_guard<std::mutex> lock(mutex_);
    target.reset();
    auto it = places_.find(name);
    if (it == places_.end() || !dynamic_cast<RenderTargetPlace*>(it->second.get())) return Results::ErrorInParams;
    target = it->second->GetRenderTarget();
    return Results::Completion;
}

// Completion can come with a null texture when the place's target is null.
Results FilterNet::GetPlaceTexture(const std::wstring& name, std::shared_ptr<Texture>& texture) {
    std::shared_ptr<RenderTarget> target;
    texture.reset();
    const Results r = GetPlaceTarget(name, target);
    if (r != Results::Completion) return r;
    if (target) texture = target->GetTexture();
    return Results::Completion;
}

Results FilterNet::DrawPlace(const std::shared_ptr<Renderer>& renderer, const std::wstring& name) {
    if (!renderer) return Results::ErrorInParams;
    std::shared_ptr<Texture> texture;
    // Every lookup failure is reported as ErrorInParams.
    if (GetPlaceTexture(name, texture) != Results::Completion) return Results::ErrorInParams;
    return DrawTexture(renderer, texture);
}

Results FilterNet::DrawTexture(const std::shared_ptr<Renderer>& renderer, const std::shared_ptr<Texture>& texture,
                               bool as_stored) {
    if (!renderer) return Results::ErrorInParams;
    renderer->SetDiffuseTexture(texture);
    renderer->SetProgram(renderer->GetQuiltProgram(false));
    // The lenticular flag is saved, cleared for this plain draw and restored after it; the diffuse
    // texture and program are then cleared, and Completion is returned even when no quad was
    // drawn.
    const std::int32_t lenticular = renderer->GetLenticularFlag();
    renderer->SetLenticularFlag(0);
    renderer->SetWorldMatrix(mat4_identity());
    renderer->SetViewMatrix(mat4_identity());
    renderer->SetProjectionMatrix(mat4_identity());
    renderer->SetTextureTransform(mat4_identity());
    if (auto quad = renderer->FullScreenQuad(as_stored)) renderer->DrawMesh(quad, false, kGlCw);
    renderer->SetLenticularFlag(lenticular);
    renderer->SetDiffuseTexture(nullptr);
    renderer->SetProgram(nullptr);
    return Results::Completion;
}

Results FilterNet::Stop() {
    // Places are stopped before the flag is set, and Fire checks the flag before touching the
    // root.
    if (auto root = GetRootPlace()) root->Stop();
    stopped_ = true;
    return Results::Completion;
}

// 0 when the net has no root; the same holds for the height.
std::int32_t FilterNet::GetRootWidth() {
    auto root = GetRootPlace();
    return root ? root->GetWidth() : 0;
}

std::int32_t FilterNet::GetRootHeight() {
    auto root = GetRootPlace();
    return root ? root->GetHeight() : 0;
}

}  // namespace vantle
