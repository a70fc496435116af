#pragma once
// One display's lens calibration: the values of the calibration JSON (or
// given as numbers) and the values the lenticular shader derives from them.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantle {

class Calibration;

// Offsets of the three subpixels of one cell; held normalised by the screen
// size (x by width, y by height).
struct SubpixelOffsets {
    float ROffsetX = 0, ROffsetY = 0, GOffsetX = 0, GOffsetY = 0, BOffsetX = 0, BOffsetY = 0;
    bool operator==(const SubpixelOffsets&) const = default;
};

// The slot order is shared with the display-mode plug-in and must not change.
// Records are always owned through a shared pointer made for Calibration, so
// the interface itself is never deleted.
class ICalibration {
public:
    virtual float Center() const = 0;
    virtual float ShaderPitch() const = 0;
    virtual float ShaderSlope() const = 0;
    virtual float DPI() const = 0;
    virtual std::string Serial() const = 0;
    virtual std::string FirmwareVersion() const = 0;
    virtual void SetFirmwareVersion(std::string version) = 0;
    virtual const nlohmann::ordered_json& Document() const = 0;
    // Searches the calibration files on the drives; leaves this record alone.
    virtual std::shared_ptr<Calibration> FindOnDrives(const std::string& serial) const = 0;
    virtual float Slope() const = 0;
    virtual int ScreenW() const = 0;
    virtual int ScreenH() const = 0;
    // Six zeros for an index out of range.
    virtual SubpixelOffsets SubpixelCell(int index) const = 0;
    virtual int SubpixelCellCount() const = 0;
    virtual int CellPatternMode() const = 0;
    virtual float Pitch() const = 0;
    virtual std::wstring SourcePath() const = 0;
    virtual float FlipImageX() const = 0;
    virtual void SubpixelCells(std::vector<SubpixelOffsets>& out) const = 0;

protected:
    ~ICalibration() = default;
};

class Calibration final : public ICalibration {
public:
    // Defaults everywhere, derived values zero.
    Calibration();
    // Reads the calibration JSON; never throws. A text that cannot be read
    // sets ParseFailed() and keeps what was read before the failure.
    Calibration(std::string json_text, std::string source_path);
    // Cells are six floats each, in pixels of the panel.
    Calibration(float center, float pitch, float slope, int screen_w, int screen_h, float dpi,
                float flip_image_x, int cell_pattern_mode, int cell_count, const float* cells);

    Calibration(const Calibration&) = delete;
    Calibration& operator=(const Calibration&) = delete;

    float Center() const override { return shader_center_; }
    float ShaderPitch() const override { return shader_pitch_; }
    float ShaderSlope() const override { return shader_slope_; }
    float DPI() const override { return dpi_; }
    std::string Serial() const override { return serial_; }
    std::string FirmwareVersion() const override;
    void SetFirmwareVersion(std::string version) override;
    const nlohmann::ordered_json& Document() const override { return document_; }
    std::shared_ptr<Calibration> FindOnDrives(const std::string& serial) const override;
    float Slope() const override { return slope_; }
    int ScreenW() const override { return screen_w_; }
    int ScreenH() const override { return screen_h_; }
    SubpixelOffsets SubpixelCell(int index) const override;
    int SubpixelCellCount() const override { return static_cast<int>(cells_.size()); }
    int CellPatternMode() const override { return cell_pattern_mode_; }
    float Pitch() const override { return pitch_; }
    std::wstring SourcePath() const override;
    float FlipImageX() const override { return flip_image_x_; }
    void SubpixelCells(std::vector<SubpixelOffsets>& out) const override;

    // Values the renderer and the listings read besides the interface.
    const std::string& SourcePathUtf8() const { return source_path_; }
    const std::string& JsonText() const { return json_text_; }
    const std::string& TvxName() const { return tvx_name_; }
    float RawCenter() const { return center_; }
    int InvView() const { return inv_view_; }
    float FlipImageY() const { return flip_image_y_; }
    float FlipSubp() const { return flip_subp_; }
    float ViewCone() const { return view_cone_; }
    float Fringe() const { return fringe_; }
    int CalVersion() const { return cal_version_; }
    float Aspect() const { return aspect_; }
    float SubpixelSize() const { return subpixel_size_; }
    float SubpixelOrder() const { return subpixel_order_; }
    float ReverseSubpixelOrder() const { return reverse_subpixel_order_; }
    bool ParseFailed() const { return parse_failed_; }
    bool NonStandard() const { return non_standard_; }

    // For the code that builds a record (template merge, HID read-out), before
    // the record is shared. Cells are not touched: they stay normalised.
    void SetSourcePath(std::string path) { source_path_ = std::move(path); }
    void SetSerial(std::string serial) { serial_ = std::move(serial); }
    void SetJsonText(std::string text) { json_text_ = std::move(text); }
    nlohmann::ordered_json& MutableDocument() { return document_; }
    void SetLens(float pitch, float slope, float center);
    void SetNonStandard(bool value) { non_standard_ = value; }
    void UpdateDerived();

private:
    void ReadJson();
    void NormaliseCells();

    std::string source_path_;
    std::string json_text_;
    nlohmann::ordered_json document_ = nlohmann::ordered_json::object();
    std::string tvx_name_;
    std::string serial_;
    mutable std::mutex firmware_mutex_;  // the firmware query may set it while others read
    std::string firmware_version_;
    float pitch_ = 10;
    float slope_ = 5;
    float center_ = 0;
    int screen_w_ = 0;
    int screen_h_ = 0;
    int inv_view_ = 1;
    float flip_image_x_ = 0;
    float flip_image_y_ = 0;
    float flip_subp_ = 0;
    float dpi_ = 338;
    float view_cone_ = 35;
    float fringe_ = 0;
    int cal_version_ = 0;
    std::vector<SubpixelOffsets> cells_;
    int cell_pattern_mode_ = 0;
    float aspect_ = 0;
    float subpixel_size_ = 0;
    float subpixel_order_ = 0;
    float reverse_subpixel_order_ = 0;
    float shader_pitch_ = 0;
    float shader_center_ = 0;
    float shader_slope_ = 0;
    bool parse_failed_ = false;
    bool non_standard_ = false;
};

// Why a record read from a file, an EDID or a panel cannot drive a lens:
// a number that is not finite, a screen size or DPI not above 0, a slope of 0.
// Empty when the values are usable.
std::string calibration_value_problem(const Calibration& calibration);

std::shared_ptr<Calibration> make_calibration(float center, float pitch, float slope, int screen_w, int screen_h,
                                              float dpi, float flip_image_x, int cell_pattern_mode, int cell_count,
                                              const float* cells);

}  // namespace vantle
