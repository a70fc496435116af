#pragma once
// The nets a renderer draws its frames with. Each remembers the frame kind
// and size it was built for; the net that drew the latest frame reports the
// progress. Render thread only, except the reset request, which a playlist
// moving on raises from its own thread.
#include <atomic>
#include <cstdint>
#include <memory>

namespace vantle {

class FilterNet;

// What a frame net was built for: a frame of another kind or size needs
// another net.
struct NetFit {
    std::uint32_t flags = 0;
    bool rgbd = false;
    std::uint32_t width = 0, height = 0;
    // The planes' textures are made for the first frame: wider planes for
    // the same picture need a new net.
    float visible = 1.0f;
    // The views end in targets of the window's size.
    int window_width = 0, window_height = 0;
    bool operator==(const NetFit&) const = default;
};

class FrameNetState {
public:
    // The lenticular net of the frames.
    const std::shared_ptr<FilterNet>& Main() const { return main_; }
    bool MainFits(const NetFit& fit) const { return main_ && fit == main_fit_; }
    void SetMain(std::shared_ptr<FilterNet> net, const NetFit& fit);

    const std::shared_ptr<FilterNet>& SingleView() const { return single_view_; }
    bool SingleViewFits(const NetFit& fit) const { return single_view_ && fit == single_view_fit_; }
    // Replaces the main net, which is dropped.
    void SetSingleView(std::shared_ptr<FilterNet> net, const NetFit& fit);
    // Keeps the latest one-shot net (a still's pre-pass) alive.
    void SetAux(std::shared_ptr<FilterNet> net) { aux_ = std::move(net); }
    // The single-view net, else the latest pre-pass net.
    const std::shared_ptr<FilterNet>& Aux() const { return single_view_ ? single_view_ : aux_; }

    const std::shared_ptr<FilterNet>& Progress() const { return progress_; }
    void SetProgress(std::shared_ptr<FilterNet> net) { progress_ = std::move(net); }
    // The progress of the last frame drawn without a net.
    float PlaylistProgress() const { return playlist_progress_; }
    void SetPlaylistProgress(float progress) { playlist_progress_ = progress; }

    // The next frame builds its main net anew.
    void RequestReset() { reset_requested_.store(true); }
    // At the start of a frame: drops the main net when a reset was asked for.
    void ApplyReset();
    // Another source came in: every net drawn for the old one goes, so no
    // read-back hands out its picture.
    void DropSourceNets();
    void DropAll();

private:
    std::shared_ptr<FilterNet> main_;
    NetFit main_fit_;
    std::shared_ptr<FilterNet> single_view_;
    NetFit single_view_fit_;
    std::shared_ptr<FilterNet> aux_;
    std::shared_ptr<FilterNet> progress_;
    float playlist_progress_ = 0;
    std::atomic<bool> reset_requested_{false};
};

}  // namespace vantle
