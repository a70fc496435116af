#include "service_engine/snorvel/net/FilterNet.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "service_engine/core/Logger.h"
#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IFrameSink.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/snorvel/FrameFlags.h"
#include "service_engine/snorvel/Matrix4.h"
#include "service_engine/snorvel/Mesh.h"
#include "service_engine/snorvel/PixelBuffer.h"
#include "service_engine/snorvel/Program.h"
#include "service_engine/snorvel/RenderTarget.h"
#include "service_engine/snorvel/Renderer.h"
#include "service_engine/snorvel/Texture.h"

namespace vantle {

namespace {

constexpr int kGlCw = 0x0900;

bool is_planar_format(std::int32_t format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
            return true;
        default:
            return false;
    }
}

// The picture a HAP frame carries: DXT5 (HAP alpha / YCoCg) or DXT1.
const std::shared_ptr<Image>& hap_picture(const Frame& frame) {
    return frame.planes[kPlaneDxt5] ? frame.planes[kPlaneDxt5] : frame.planes[kPlaneDxt1];
}

// Planes of an interlaced picture go into textures of half its height that
// hold one field.
void field_texture_shape(const Image& image, std::int32_t& height, int& organization) {
    height = static_cast<std::int32_t>(image.GetHeight());
    organization = 0;
    if (image.GetOrganization() == 1 || image.GetOrganization() == 2) {
        height /= 2;
        organization = image.GetOrganization() == 1 ? 3 : 4;
    }
}

std::shared_ptr<Texture> texture_for_image(Renderer& renderer, const Image& image, int format) {
    std::int32_t height = 0;
    int organization = 0;
    field_texture_shape(image, height, organization);
    return renderer.CreateTexture(static_cast<int>(image.GetWidth()), height, format, image.GetColumns(),
                                  image.GetRows(), image.GetAspect(), organization);
}

void upload_image(const std::shared_ptr<Texture>& texture, const std::shared_ptr<Image>& image) {
    if (texture && image) upload_whole_image(*texture, *image);
}

bool debugger_attached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    return false;
}

}  // namespace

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

FilterPlace::FilterPlace() = default;
FilterPlace::FilterPlace(std::shared_ptr<Frame> frame, std::wstring name)
    : kind_(FilterPlaceKind::Frame), frame_(std::move(frame)), name_(std::move(name)) {}
FilterPlace::FilterPlace(std::shared_ptr<IFrameSink> sink, std::wstring name)
    : kind_(FilterPlaceKind::Sink), sink_(std::move(sink)), name_(std::move(name)) {}
FilterPlace::FilterPlace(std::shared_ptr<IFrameSource> source, std::wstring name)
    : kind_(FilterPlaceKind::FrameSource), frame_source_(std::move(source)), name_(std::move(name)) {}
FilterPlace::FilterPlace(std::shared_ptr<IFrameSource> source, std::shared_ptr<Frame> frame, std::wstring name)
    : kind_(FilterPlaceKind::Frame),
      frame_source_(std::move(source)),
      frame_(std::move(frame)),
      name_(std::move(name)) {}
FilterPlace::FilterPlace(std::shared_ptr<RenderTarget> target, std::wstring name)
    : kind_(FilterPlaceKind::RenderTarget), render_target_(std::move(target)), name_(std::move(name)) {}
FilterPlace::~FilterPlace() = default;

Results FilterPlace::AddTransition(std::shared_ptr<FilterTransition> transition) {
    if (!transition) return Results::ErrorInParams;
    transitions_.push_back(std::move(transition));
    return Results::Completion;
}

Results FilterPlace::Acquire(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                             int mode) {
    if (!renderer) return Results::ErrorInParams;
    if (mode == kPlaceRead) {
        switch (kind_) {
            case FilterPlaceKind::FrameSource: {
                if (!frame_source_) return Results::ErrorInParams;
                std::shared_ptr<Frame> frame;
                const Results got = frame_source_->GetFrame(renderer, frame);
                if (got != Results::Completion) return got;
                return UploadFrame(frame, net, renderer);
            }
            case FilterPlaceKind::Frame:
                return UploadFrame(frame_, net, renderer);
            case FilterPlaceKind::RenderTarget: {
                if (!render_target_ || !net) return Results::ErrorInParams;
                auto texture = render_target_->GetTexture();
                net->InputTexture(FilterNet::SlotRgba) = texture;
                renderer->SetDiffuseTexture(texture);
                return Results::Completion;
            }
            default:
                return Results::ErrorInParams;
        }
    }
    switch (kind_) {
        case FilterPlaceKind::RenderTarget:
            if (!render_target_) return Results::ErrorInParams;
            render_target_->Bind();
            return Results::Completion;
        case FilterPlaceKind::Sink:
            if (!sink_) return Results::ErrorInParams;
            sink_image_ = std::make_shared<Image>(static_cast<std::uint32_t>(std::max(0, sink_->GetWidth())),
                                                  static_cast<std::uint32_t>(std::max(0, sink_->GetHeight())),
                                                  kGlRgba, 0, 1, 1, 1.0f);
            return Results::Completion;
        default:
            return Results::ErrorInParams;
    }
}

Results FilterPlace::Release(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                             int mode) {
    if (!renderer) return Results::ErrorInParams;
    if (mode == kPlaceRead) {
        switch (kind_) {
            case FilterPlaceKind::FrameSource:
            case FilterPlaceKind::Frame: {
                if (!current_frame_) return Results::Aborted;
                if (current_frame_->GetStorageKind() == kStorageOutsideFrame) {
                    if (net) net->InputTexture(FilterNet::SlotRgba).reset();
                    renderer->SetDiffuseTexture(nullptr);
                } else {
                    std::uint32_t flags = 0;
                    classify_frame(current_frame_, flags);
                    if (flags & FrameFlags::Packed422) {
                        renderer->SetUYVYTexture(nullptr);
                    } else if (flags & FrameFlags::External) {
                        renderer->SetExternalTexture(nullptr);
                    } else if (flags & (FrameFlags::Planar | FrameFlags::FullRange)) {
                        renderer->SetYTexture(nullptr);
                        renderer->SetUTexture(nullptr);
                        renderer->SetVTexture(nullptr);
                    } else if (flags & FrameFlags::Rgba) {
                        renderer->SetDiffuseTexture(nullptr);
                    }
                    alternate_texture_ = false;
                }
                current_frame_.reset();
                return Results::Completion;
            }
            case FilterPlaceKind::RenderTarget:
                if (net) net->InputTexture(FilterNet::SlotRgba).reset();
                renderer->SetDiffuseTexture(nullptr);
                return Results::Completion;
            default:
                return Results::ErrorInParams;
        }
    }
    switch (kind_) {
        case FilterPlaceKind::RenderTarget:
            if (!render_target_) return Results::ErrorInParams;
            render_target_->Unbind();
            return Results::Completion;
        case FilterPlaceKind::Sink:
            sink_image_.reset();
            return Results::Completion;
        default:
            return Results::ErrorInParams;
    }
}

Results FilterPlace::Fire(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer) {
    const auto self = shared_from_this();
    for (const auto& transition : transitions_) {
        const Results r = transition->Fire(net, renderer, self);
        if (r != Results::Completion) return r;
    }
    return Results::Completion;
}

void FilterPlace::Collect(FilterPlaceMap& places, FilterTransitionMap& transitions) {
    if (!name_.empty()) places[name_] = shared_from_this();
    for (const auto& transition : transitions_) transition->Collect(places, transitions);
}

void FilterPlace::Stop() {
    if (sink_) sink_->Close();
    for (const auto& transition : transitions_) transition->Stop();
}

Results FilterPlace::UploadFrame(const std::shared_ptr<Frame>& frame, const std::shared_ptr<FilterNet>& net,
                                 const std::shared_ptr<Renderer>& renderer) {
    if (!frame || !renderer || !net) return Results::ErrorInParams;
    const int storage = frame->GetStorageKind();
    const std::int32_t format = frame->pixel_format;

    if (storage == kStorageOutsideFrame) {
        const auto width = static_cast<int>(frame->GetWidth());
        const auto height = static_cast<int>(frame->GetHeight());
        auto texture = renderer->AcquireTexture(width, height, kGlRgba, 1, 1, 1.0f, 0);
        auto buffer = renderer->AcquirePixelBuffer(frame->GetWidth(), frame->GetHeight(), frame->GetPitch());
        const Results uploaded = frame->UploadToTexture(texture, buffer);
        if (uploaded != Results::Completion) return uploaded;
        net->InputTexture(FilterNet::SlotRgba) = texture;
    } else if (storage == kStorageInTexture && (format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_BGRA)) {
        alternate_texture_ = static_cast<bool>(frame->prepared_texture);
        net->InputTexture(FilterNet::SlotRgba) = alternate_texture_ ? frame->prepared_texture : frame->texture;
    } else if (storage == kStorageInPlanes) {
        if (format == kHapPixelFormat && frame->planes[kPlaneAlpha]) return Results::ErrorInParams;
        auto& y = net->InputTexture(FilterNet::SlotY);
        auto& u = net->InputTexture(FilterNet::SlotU);
        auto& v = net->InputTexture(FilterNet::SlotV);
        auto& rgba = net->InputTexture(FilterNet::SlotRgba);
        auto& uyvy = net->InputTexture(FilterNet::SlotUyvy);
        if (!y && !rgba && !uyvy) {
            if (is_planar_format(format)) {
                if (frame->planes[kPlaneY]) y = texture_for_image(*renderer, *frame->planes[kPlaneY], kGlRed);
                if (frame->planes[kPlaneU]) u = texture_for_image(*renderer, *frame->planes[kPlaneU], kGlRed);
                if (frame->planes[kPlaneV]) v = texture_for_image(*renderer, *frame->planes[kPlaneV], kGlRed);
            } else if (format == AV_PIX_FMT_UYVY422) {
                if (const auto& image = frame->planes[kPlaneUyvy])
                    uyvy = renderer->CreateTexture(static_cast<int>(image->GetWidth()),
                                                   static_cast<int>(image->GetHeight()), image->GetFormat(),
                                                   image->GetColumns(), image->GetRows(), image->GetAspect(), 0);
            } else if (format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_BGRA) {
                if (const auto& image = frame->planes[kPlaneRgba])
                    rgba = texture_for_image(*renderer, *image, format == AV_PIX_FMT_RGBA ? kGlRgba : kGlBgra);
            } else if (format == kHapPixelFormat) {
                if (const auto& image = hap_picture(*frame))
                    rgba = renderer->CreateTexture(static_cast<int>(image->GetWidth()),
                                                   static_cast<int>(image->GetHeight()), image->GetFormat(),
                                                   image->GetColumns(), image->GetRows(), image->GetAspect(), 0);
            }
        }
        if (is_planar_format(format)) {
            upload_image(y, frame->planes[kPlaneY]);
            upload_image(u, frame->planes[kPlaneU]);
            upload_image(v, frame->planes[kPlaneV]);
        } else if (format == AV_PIX_FMT_UYVY422) {
            upload_image(uyvy, frame->planes[kPlaneUyvy]);
        } else if (format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_BGRA) {
            upload_image(rgba, frame->planes[kPlaneRgba]);
        } else if (format == kHapPixelFormat) {
            upload_image(rgba, hap_picture(*frame));
        }
    }

    std::uint32_t flags = 0;
    if (classify_frame(frame, flags) != Results::Completion) return Results::Completion;

    // Quilt settings: the bound texture's, then the source's on top.
    int columns = 1, rows = 1;
    float aspect = 1.0f;
    auto take = [&](const std::shared_ptr<Texture>& texture) {
        if (!texture) return;
        columns = texture->GetColumns();
        rows = texture->GetRows();
        aspect = texture->GetAspect();
    };
    if (flags & FrameFlags::Packed422) take(net->InputTexture(FilterNet::SlotUyvy));
    if (flags & (FrameFlags::Planar | FrameFlags::FullRange)) take(net->InputTexture(FilterNet::SlotY));
    if (flags & FrameFlags::Rgba) take(net->InputTexture(FilterNet::SlotRgba));
    if (kind_ == FilterPlaceKind::FrameSource && frame_source_) {
        std::uint32_t c = 0, r = 0;
        float a = 0;
        if (frame_source_->GetQuiltColumns(c) == Results::Completion) columns = static_cast<int>(c);
        if (frame_source_->GetQuiltRows(r) == Results::Completion) rows = static_cast<int>(r);
        if (frame_source_->GetQuiltAspect(a) == Results::Completion) aspect = a;
    }
    renderer->SetTileColumns(columns);
    renderer->SetTileRows(rows);
    renderer->SetQuiltAspect(aspect);

    if (flags & FrameFlags::Packed422) {
        renderer->SetUYVYTexture(net->InputTexture(FilterNet::SlotUyvy));
    } else if (flags & FrameFlags::External) {
        renderer->SetExternalTexture(nullptr);
    } else if (flags & (FrameFlags::Planar | FrameFlags::FullRange)) {
        renderer->SetYTexture(net->InputTexture(FilterNet::SlotY));
        renderer->SetUTexture(net->InputTexture(FilterNet::SlotU));
        renderer->SetVTexture(net->InputTexture(FilterNet::SlotV));
    } else if (flags & FrameFlags::Rgba) {
        renderer->SetDiffuseTexture(net->InputTexture(FilterNet::SlotRgba));
    }

    current_frame_ = frame;
    float progress = 0.0f;
    frame_progress(*frame, progress);
    net->SetProgress(progress);
    return Results::Completion;
}

FilterPlace::Extent FilterPlace::GetExtent() {
    switch (kind_) {
        case FilterPlaceKind::FrameSource: {
            Extent e;
            if (frame_source_) {
                frame_source_->GetWidth(e.width);
                frame_source_->GetHeight(e.height);
            }
            return e;
        }
        case FilterPlaceKind::RenderTarget: {
            auto texture = render_target_ ? render_target_->GetTexture() : nullptr;
            return texture ? Extent{texture->GetWidth(), texture->GetHeight()} : Extent{};
        }
        case FilterPlaceKind::Sink:
            return sink_ ? Extent{sink_->GetWidth(), sink_->GetHeight()} : Extent{};
        case FilterPlaceKind::Frame:
            return {static_cast<std::int32_t>(frame_width(frame_)), static_cast<std::int32_t>(frame_height(frame_))};
        default:
            return {};
    }
}

std::int32_t FilterPlace::GetWidth() { return GetExtent().width; }
std::int32_t FilterPlace::GetHeight() { return GetExtent().height; }

float FilterPlace::GetAspect() {
    if (kind_ == FilterPlaceKind::Frame) return frame_aspect(frame_);
    if (kind_ == FilterPlaceKind::FrameSource) {
        float aspect = 0;
        if (frame_source_) frame_source_->GetQuiltAspect(aspect);
        return aspect;
    }
    if (kind_ == FilterPlaceKind::RenderTarget && render_target_) {
        // A target holding a converted quilt carries the quilt's view aspect.
        auto texture = render_target_->GetTexture();
        if (texture && texture->GetColumns() * texture->GetRows() > 1 && texture->GetAspect() > 0)
            return texture->GetAspect();
    }
    const Extent e = GetExtent();
    if (e.width != 0 && e.height != 0) return static_cast<float>(e.width) / static_cast<float>(e.height);
    log_utf8(Debug, "Cannot calculate aspect ratio");
    return 0.0f;
}

// ---------------------------------------------------------------- transitions

FilterTransition::FilterTransition(std::wstring name) : name_(std::move(name)) {}
FilterTransition::~FilterTransition() = default;

Results FilterTransition::AddOutput(std::shared_ptr<FilterPlace> place) {
    if (!place) return Results::ErrorInParams;
    outputs_.push_back(std::move(place));
    return Results::Completion;
}

Results FilterTransition::Fire(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                               const std::shared_ptr<FilterPlace>& input) {
    if (!renderer || !input) return Results::ErrorInParams;
    // A named breakpoint for debugging a net; without a debugger it would end the process.
    if (name_ == L"DEBUG_BREAK" && debugger_attached()) std::raise(SIGTRAP);
    const Results acquired = input->Acquire(net, renderer, kPlaceRead);
    if (acquired != Results::Completion) return acquired;
    for (const auto& output : outputs_) {
        output->Acquire(net, renderer, kPlaceWrite);
        Run(net, renderer, input, output);
        output->Release(net, renderer, kPlaceWrite);
    }
    input->Release(net, renderer, kPlaceRead);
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

Results FilterTransition::ActivateProgram(const std::shared_ptr<FilterNet>& net,
                                          const std::shared_ptr<Renderer>& renderer,
                                          const std::shared_ptr<FilterPlace>& input, int mode) {
    if (!net || !renderer) return Results::ErrorInParams;
    const bool lenticular = mode == kProgramLenticular;
    if (program_) log_utf8(Debug, "reactivating shader");
    if (!input) {
        program_ = renderer->GetQuiltProgram(lenticular);
    } else if (!program_) {
        switch (input->Kind()) {
            case FilterPlaceKind::FrameSource:
            case FilterPlaceKind::Frame: {
                const auto& frame = input->GetCurrentFrame();
                if (!frame) return Results::ErrorInParams;
                std::uint32_t flags = 0;
                classify_frame(frame, flags);
                if (flags & FrameFlags::Packed422)
                    program_ = renderer->GetUYVYProgram();
                else if (flags & FrameFlags::External)
                    program_ = renderer->GetExternalProgram(lenticular);
                else if (flags & FrameFlags::Planar)
                    program_ = renderer->GetYUVPlanarProgram();
                else if (flags & FrameFlags::FullRange)
                    program_ = renderer->GetYUVPlanarFullRangeProgram();
                else if (flags & FrameFlags::Rectangle)
                    program_ = renderer->GetRectQuiltProgram(lenticular);
                else if (flags & FrameFlags::Rgba)
                    program_ = renderer->GetQuiltProgram(lenticular);
                else
                    return Results::NotImplemented;
                break;
            }
            case FilterPlaceKind::RenderTarget:
                program_ = renderer->GetQuiltProgram(lenticular);
                break;
            default:
                return Results::ErrorInParams;
        }
    }
    renderer->SetProgram(program_);
    renderer->SetLenticularFlag(mode);
    return Results::Completion;
}

Results FilterTransition::Run(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                              const std::shared_ptr<FilterPlace>& input, const std::shared_ptr<FilterPlace>& output) {
    if (!input || !output) return Results::ErrorInParams;
    if (input->Kind() == FilterPlaceKind::RenderTarget && output->Kind() == FilterPlaceKind::Sink) {
        const auto& target = input->GetRenderTarget();
        const auto& image = output->GetSinkImage();
        if (!target || !image || !output->GetSink()) return Results::ErrorInParams;
        // A failed download would encode a blank picture.
        const Results downloaded = target->Download(image);
        if (downloaded != Results::Completion) return Results::Failure;
        return output->GetSink()->WriteFrame(image);
    }
    ActivateProgram(net, renderer, input, kProgramPlain);
    // v up keeps the picture as stored: first row at v = 0.
    DrawQuad(renderer, true);
    renderer->SetProgram(nullptr);
    return Results::Completion;
}

Results FilterTransition::DrawQuad(const std::shared_ptr<Renderer>& renderer, bool flipped) {
    if (!renderer) return Results::ErrorInParams;
    renderer->SetWorldMatrix(mat4_identity());
    renderer->SetViewMatrix(mat4_identity());
    renderer->SetProjectionMatrix(mat4_identity());
    auto quad = renderer->FullScreenQuad(flipped);
    if (!quad) return Results::Failure;
    return renderer->DrawMesh(quad, false, kGlCw);
}

// ---------------------------------------------------------------- net

FilterNet::FilterNet(std::shared_ptr<FilterPlace> root) {
    if (root) SetRootPlace(std::move(root));
}
FilterNet::~FilterNet() = default;

Results FilterNet::SetRootPlace(std::shared_ptr<FilterPlace> root) {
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
    if (stopped_) return Results::Aborted;
    auto root = GetRootPlace();
    if (!root) return Results::ErrorInParams;
    return root->Fire(shared_from_this(), renderer);
}

Results FilterNet::GetPlaceTarget(const std::wstring& name, std::shared_ptr<RenderTarget>& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    target.reset();
    auto it = places_.find(name);
    if (it == places_.end() || it->second->Kind() != FilterPlaceKind::RenderTarget) return Results::ErrorInParams;
    target = it->second->GetRenderTarget();
    return Results::Completion;
}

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
    if (GetPlaceTexture(name, texture) != Results::Completion) return Results::ErrorInParams;
    return DrawTexture(renderer, texture);
}

Results FilterNet::DrawTexture(const std::shared_ptr<Renderer>& renderer, const std::shared_ptr<Texture>& texture) {
    if (!renderer) return Results::ErrorInParams;
    renderer->SetDiffuseTexture(texture);
    renderer->SetProgram(renderer->GetQuiltProgram(false));
    const std::int32_t lenticular = renderer->GetLenticularFlag();
    renderer->SetLenticularFlag(0);
    renderer->SetWorldMatrix(mat4_identity());
    renderer->SetViewMatrix(mat4_identity());
    renderer->SetProjectionMatrix(mat4_identity());
    renderer->SetTextureTransform(mat4_identity());
    if (auto quad = renderer->FullScreenQuad(false)) renderer->DrawMesh(quad, false, kGlCw);
    renderer->SetLenticularFlag(lenticular);
    renderer->SetDiffuseTexture(nullptr);
    renderer->SetProgram(nullptr);
    return Results::Completion;
}

Results FilterNet::Stop() {
    if (auto root = GetRootPlace()) root->Stop();
    stopped_ = true;
    return Results::Completion;
}

std::int32_t FilterNet::GetRootWidth() {
    auto root = GetRootPlace();
    return root ? root->GetWidth() : 0;
}

std::int32_t FilterNet::GetRootHeight() {
    auto root = GetRootPlace();
    return root ? root->GetHeight() : 0;
}

}  // namespace vantle
