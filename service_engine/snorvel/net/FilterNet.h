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

// Acquire and release modes: an input is read, an output written.
inline constexpr int kPlaceRead = 0;
inline constexpr int kPlaceWrite = 1;

// ActivateProgram modes.
inline constexpr int kProgramPlain = 0;
inline constexpr int kProgramLenticular = 1;

using FilterPlaceMap = std::map<std::wstring, std::shared_ptr<class FilterPlace>>;
using FilterTransitionMap = std::map<std::wstring, std::shared_ptr<FilterTransition>>;

// A place of the net. The bare base holds nothing: it serves no mode, has no
// size and only passes a firing on; each kind of place is a class of its own.
class FilterPlace : public std::enable_shared_from_this<FilterPlace> {
public:
    explicit FilterPlace(std::wstring name = {});
    FilterPlace(const FilterPlace&) = delete;
    FilterPlace& operator=(const FilterPlace&) = delete;
    virtual ~FilterPlace();

    Results AddTransition(std::shared_ptr<FilterTransition> transition);
    // ErrorInParams without a renderer or for a mode the place does not serve.
    Results Acquire(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer, int mode);
    Results Release(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer, int mode);
    // Fires the out-transitions in order; the first non-zero result ends it.
    Results Fire(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer);
    void Collect(FilterPlaceMap& places, FilterTransitionMap& transitions);
    // Closes a sink, then stops everything downstream.
    virtual void Stop();
    // The program that draws this place as an input; ErrorInParams when it
    // has nothing to draw, NotImplemented when no program serves its picture.
    virtual Results ChooseProgram(Renderer& renderer, bool lenticular, std::shared_ptr<Program>& program);

    std::int32_t GetWidth();
    std::int32_t GetHeight();
    // The aspect of one view; 0 when it cannot be worked out.
    virtual float GetAspect();

    const std::wstring& Name() const { return name_; }
    // What the kinds hold; null for a place of another kind.
    virtual std::shared_ptr<IFrameSource> GetFrameSource() const { return nullptr; }
    virtual std::shared_ptr<RenderTarget> GetRenderTarget() const { return nullptr; }
    virtual std::shared_ptr<IFrameSink> GetSink() const { return nullptr; }
    // Present only between a write-mode Acquire and Release of a sink place.
    virtual std::shared_ptr<Image> GetSinkImage() const { return nullptr; }
    // The frame uploaded by the last read-mode Acquire, until its Release.
    virtual std::shared_ptr<Frame> GetCurrentFrame() const { return nullptr; }
    // The current frame's picture is a still's prepared one, encoded for the
    // lens already: a lens pass copies it as it is.
    virtual bool HoldsPreparedPicture() const { return false; }
    const std::vector<std::shared_ptr<FilterTransition>>& Transitions() const { return transitions_; }

protected:
    struct Extent {
        std::int32_t width = 0;
        std::int32_t height = 0;
    };
    virtual Extent GetExtent() { return {}; }
    // The extent's ratio, else 0 (logged).
    float ExtentAspect();
    // Called with a renderer; refuse by default.
    virtual Results AcquireRead(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer);
    virtual Results AcquireWrite(const std::shared_ptr<Renderer>& renderer);
    virtual Results ReleaseRead(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer);
    virtual Results ReleaseWrite(const std::shared_ptr<Renderer>& renderer);

private:
    std::vector<std::shared_ptr<FilterTransition>> transitions_;
    std::wstring name_;
};

// A place whose picture is a frame: the frame is uploaded into the net's
// input slots and bound on the renderer for the passes that read it.
class PicturePlace : public FilterPlace {
public:
    Results ChooseProgram(Renderer& renderer, bool lenticular, std::shared_ptr<Program>& program) override;
    std::shared_ptr<Frame> GetCurrentFrame() const override { return current_frame_; }
    bool HoldsPreparedPicture() const override { return current_frame_ && alternate_texture_; }
    // Uploads the frame into the net's input slots and binds it on the
    // renderer. A frame's prepared picture takes the place of its own and is
    // bound as one view.
    Results UploadFrame(const std::shared_ptr<Frame>& frame, const std::shared_ptr<FilterNet>& net,
                        const std::shared_ptr<Renderer>& renderer);

protected:
    using FilterPlace::FilterPlace;
    Results ReleaseRead(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer) override;
    // The source whose quilt settings override the picture's; none here.
    virtual IFrameSource* QuiltSource() { return nullptr; }

private:
    std::shared_ptr<Frame> current_frame_;
    bool alternate_texture_ = false;
};

// Pulls a frame from its source on every read.
class FrameSourcePlace : public PicturePlace {
public:
    FrameSourcePlace(std::shared_ptr<IFrameSource> source, std::wstring name);
    std::shared_ptr<IFrameSource> GetFrameSource() const override { return source_; }
    float GetAspect() override;

protected:
    Extent GetExtent() override;
    Results AcquireRead(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer) override;
    IFrameSource* QuiltSource() override { return source_.get(); }

private:
    std::shared_ptr<IFrameSource> source_;
};

// Reads one fixed frame.
class FramePlace : public PicturePlace {
public:
    FramePlace(std::shared_ptr<Frame> frame, std::wstring name);
    // A frame of a source: the passes may ask the source (its metadata, its size).
    FramePlace(std::shared_ptr<IFrameSource> source, std::shared_ptr<Frame> frame, std::wstring name);
    std::shared_ptr<IFrameSource> GetFrameSource() const override { return source_; }
    const std::shared_ptr<Frame>& GetFrame() const { return frame_; }
    float GetAspect() override;

protected:
    Extent GetExtent() override;
    Results AcquireRead(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer) override;

private:
    std::shared_ptr<IFrameSource> source_;
    std::shared_ptr<Frame> frame_;
};

// A render target: drawn into as an output, read as an RGBA texture.
class RenderTargetPlace : public FilterPlace {
public:
    RenderTargetPlace(std::shared_ptr<RenderTarget> target, std::wstring name);
    std::shared_ptr<RenderTarget> GetRenderTarget() const override { return target_; }
    Results ChooseProgram(Renderer& renderer, bool lenticular, std::shared_ptr<Program>& program) override;
    float GetAspect() override;

protected:
    Extent GetExtent() override;
    Results AcquireRead(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer) override;
    Results AcquireWrite(const std::shared_ptr<Renderer>& renderer) override;
    Results ReleaseRead(const std::shared_ptr<FilterNet>& net, const std::shared_ptr<Renderer>& renderer) override;
    Results ReleaseWrite(const std::shared_ptr<Renderer>& renderer) override;

private:
    std::shared_ptr<RenderTarget> target_;
};

// An encoder sink: written as an output with the picture read back into an image.
class SinkPlace : public FilterPlace {
public:
    SinkPlace(std::shared_ptr<IFrameSink> sink, std::wstring name);
    std::shared_ptr<IFrameSink> GetSink() const override { return sink_; }
    std::shared_ptr<Image> GetSinkImage() const override { return image_; }
    void Stop() override;

protected:
    Extent GetExtent() override;
    Results AcquireWrite(const std::shared_ptr<Renderer>& renderer) override;
    Results ReleaseWrite(const std::shared_ptr<Renderer>& renderer) override;

private:
    std::shared_ptr<IFrameSink> sink_;
    std::shared_ptr<Image> image_;
    // The last frame's picture, written again once the sink let go of it.
    std::shared_ptr<Image> spare_;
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
    // The quad over the input frame's picture columns only: a YUV frame's
    // plane textures may be wider than its picture.
    static Results DrawPicture(const std::shared_ptr<Renderer>& renderer, const std::shared_ptr<FilterPlace>& input,
                               bool flipped);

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
    // `as_stored` keeps the texture's first row first, as a pass into another
    // place does; else its first row goes to the top of the window.
    static Results DrawTexture(const std::shared_ptr<Renderer>& renderer, const std::shared_ptr<Texture>& texture,
                               bool as_stored = false);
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
