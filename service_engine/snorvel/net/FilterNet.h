#pragma once
// The filter net: a small acyclic graph of GPU passes every picture goes
// through. Places hold one resource each (a frame source, a frame, a render
// target or an encoder sink); transitions are passes from one input place
// into one or more output places. Firing the root pulls a frame, uploads it
// and runs every pass downstream, depth first. Render thread only, except
// the name lookups, which other code may call between frames.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service_engine/core/Results.h"

namespace vantle {

class Frame;
class FilterNet;
class FilterTransition;
class IFrameSink;
class IFrameSource;
class Image;
class Program;
class Renderer;
class RenderTarget;
class Texture;

enum class FilterPlaceKind : int { Empty = 0, FrameSource = 1, RenderTarget = 2, Sink = 3, Frame = 4 };

// Acquire and release modes: an input is read, an output written.
inline constexpr int kPlaceRead = 0;
inline constexpr int kPlaceWrite = 1;

// ActivateProgram modes.
inline constexpr int kProgramPlain = 0;
inline constexpr int kProgramLenticular = 1;

using FilterPlaceMap = std::map<std::wstring, std::shared_ptr<class FilterPlace>>;
using FilterTransitionMap = std::map<std::wstring, std::shared_ptr<FilterTransition>>;

class FilterPlace : public std::enable_shared_from_this<FilterPlace> {
public:
    FilterPlace();
    FilterPlace(std::shared_ptr<Frame> frame, std::wstring name);
    FilterPlace(std::shared_ptr<IFrameSink> sink, std::wstring name);
    FilterPlace(std::shared_ptr<IFrameSource> source, std::wstring name);
    // A frame of a source: the frame is uploaded, the source's quilt settings apply.
    FilterPlace(std::shared_ptr<IFrameSource> source, std::shared_ptr<Frame> frame, std::wstring name);
    FilterPlace(std::shared_ptr<RenderTarget> target, std::wstring name);
    FilterPlace(const FilterPlace&) = delete;
    FilterPlace& operator=(const FilterPlace&) = delete;
    virtual ~FilterPlace();

    Results AddTransition(std::shared_ptr<FilterTransition> transition);
    // ErrorInParams without a renderer or for a kind the mode does not serve.
    Results Acquire(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer, int mode);
    Results Release(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer, int mode);
    // Fires the out-transitions in order; the first non-zero result ends it.
    Results Fire(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer);
    void Collect(FilterPlaceMap& places, FilterTransitionMap& transitions);
    // Closes a sink, then stops everything downstream.
    void Stop();
    // Uploads the frame into the net's input slots and binds it on the renderer.
    Results UploadFrame(const std::shared_ptr<Frame>& frame, const std::shared_ptr<FilterNet>& net,
                        const std::shared_ptr<Renderer>& renderer);

    std::int32_t GetWidth();
    std::int32_t GetHeight();
    // The aspect of one view; 0 when it cannot be worked out.
    float GetAspect();

    FilterPlaceKind Kind() const { return kind_; }
    const std::wstring& Name() const { return name_; }
    const std::shared_ptr<IFrameSource>& GetFrameSource() const { return frame_source_; }
    const std::shared_ptr<RenderTarget>& GetRenderTarget() const { return render_target_; }
    const std::shared_ptr<IFrameSink>& GetSink() const { return sink_; }
    const std::shared_ptr<Frame>& GetFrame() const { return frame_; }
    // Present only between a write-mode Acquire and Release of a sink place.
    const std::shared_ptr<Image>& GetSinkImage() const { return sink_image_; }
    // The frame uploaded by the last read-mode Acquire, until its Release.
    const std::shared_ptr<Frame>& GetCurrentFrame() const { return current_frame_; }
    const std::vector<std::shared_ptr<FilterTransition>>& Transitions() const { return transitions_; }

private:
    struct Extent {
        std::int32_t width = 0;
        std::int32_t height = 0;
    };
    Extent GetExtent();

    FilterPlaceKind kind_ = FilterPlaceKind::Empty;
    std::shared_ptr<IFrameSource> frame_source_;
    std::shared_ptr<RenderTarget> render_target_;
    std::shared_ptr<IFrameSink> sink_;
    std::shared_ptr<Frame> frame_;
    std::shared_ptr<Image> sink_image_;
    std::vector<std::shared_ptr<FilterTransition>> transitions_;
    std::wstring name_;
    std::shared_ptr<Frame> current_frame_;
    bool alternate_texture_ = false;
};

class FilterTransition : public std::enable_shared_from_this<FilterTransition> {
public:
    explicit FilterTransition(std::wstring name = {});
    FilterTransition(const FilterTransition&) = delete;
    FilterTransition& operator=(const FilterTransition&) = delete;

    // The pass itself: input acquired for reading, output for writing.
    virtual Results Run(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                        const std::shared_ptr<FilterPlace>& input, const std::shared_ptr<FilterPlace>& output);
    // Chooses the program for the input's frame kind (once) and makes it
    // current; NotImplemented when no program serves the frame.
    virtual Results ActivateProgram(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                                    const std::shared_ptr<FilterPlace>& input, int mode);
    virtual ~FilterTransition();

    Results AddOutput(std::shared_ptr<FilterPlace> place);
    // Reads the input, draws every output, then fires every output.
    Results Fire(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer,
                 const std::shared_ptr<FilterPlace>& input);
    void Collect(FilterPlaceMap& places, FilterTransitionMap& transitions);
    void Stop();
    // A full-screen quad with identity world, view and projection; `flipped`
    // turns the texture coordinates upside down.
    static Results DrawQuad(const std::shared_ptr<Renderer>& renderer, bool flipped);

    const std::wstring& Name() const { return name_; }
    const std::vector<std::shared_ptr<FilterPlace>>& Outputs() const { return outputs_; }
    const std::shared_ptr<Program>& GetProgram() const { return program_; }

protected:
    std::vector<std::shared_ptr<FilterPlace>> outputs_;
    std::shared_ptr<Program> program_;
    std::wstring name_;
};

class FilterNet : public std::enable_shared_from_this<FilterNet> {
public:
    enum InputSlot : int { SlotY = 0, SlotU = 1, SlotV = 2, SlotRgba = 3, SlotUyvy = 4, SlotCount = 5 };

    explicit FilterNet(std::shared_ptr<FilterPlace> root = nullptr);
    FilterNet(const FilterNet&) = delete;
    FilterNet& operator=(const FilterNet&) = delete;
    virtual ~FilterNet();

    // Stores the root and enters every named place and transition below it.
    Results SetRootPlace(std::shared_ptr<FilterPlace> root);
    // Aborted once stopped; else the root's firing result (a source's
    // GetFrame code stops the firing there).
    Results Fire(const std::shared_ptr<Renderer>& renderer);
    // Only render-target places answer; ErrorInParams (and an empty out
    // value) otherwise.
    Results GetPlaceTarget(const std::wstring& name, std::shared_ptr<RenderTarget>& target);
    Results GetPlaceTexture(const std::wstring& name, std::shared_ptr<Texture>& texture);
    // Draws a render-target place over whatever framebuffer is bound.
    Results DrawPlace(const std::shared_ptr<Renderer>& renderer, const std::wstring& name);
    // The same for any texture: plain "Default" program, identity matrices.
    static Results DrawTexture(const std::shared_ptr<Renderer>& renderer, const std::shared_ptr<Texture>& texture);
    // One-way: afterwards Fire only answers Aborted.
    Results Stop();
    std::int32_t GetRootWidth();
    std::int32_t GetRootHeight();
    float GetProgress() const { return progress_; }
    void SetProgress(float percent) { progress_ = percent; }
    bool IsStopped() const { return stopped_; }

    // Input textures, made for the first CPU frame and reused after it.
    std::shared_ptr<Texture>& InputTexture(InputSlot slot) { return input_textures_[slot]; }
    std::shared_ptr<FilterPlace> GetRootPlace();

private:
    std::shared_ptr<FilterPlace> root_;
    std::mutex mutex_;
    FilterPlaceMap places_;
    FilterTransitionMap transitions_;
    std::array<std::shared_ptr<Texture>, SlotCount> input_textures_;
    float progress_ = 0;
    bool stopped_ = false;
};

// How far a frame is through its playlist, else through its source, in
// percent; false when it carries neither time.
bool frame_progress(const Frame& frame, float& percent);

// Place names.
inline constexpr const wchar_t* kRendererView = L"RENDERER_VIEW";
inline constexpr const wchar_t* kQuiltView = L"QUILT_VIEW";
inline constexpr const wchar_t* kRgbaView = L"RGBA_VIEW";
inline constexpr const wchar_t* kConversionView = L"CONVERSION_VIEW";
inline constexpr const wchar_t* kEncoderView = L"ENCODER_VIEW";

}  // namespace vantle
