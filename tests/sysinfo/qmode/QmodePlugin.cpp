// Knows one ordinary monitor, "Desk Monitor", and gives it a calibration of
// its own making. Appends a line to $VANTLE_TEST_QMODE_LOG on Shutdown.
#include <cstdlib>
#include <fstream>

#include "service_engine/core/QorvanMode.h"
#include "service_engine/displays/Calibration.h"

namespace {

using vantle::SubpixelOffsets;

// Fixed calibration with hard-coded values, handed out as the override for the one monitor this
// plugin knows.
class PluginCalibration final : public vantle::ICalibration {
public:
    PluginCalibration() {
        // The JSON document carries the same serial, pitch, slope, center, screen size and DPI
        // that the accessors below return, so a caller reading either view sees those values.
        document_ = nlohmann::ordered_json::parse(
            R"({"serial":"QMODE-1","pitch":{"value":49.5},"slope":{"value":-6.5},"center":{"value":0.25},)"
            R"("screenW":{"value":1920.0},"screenH":{"value":1080.0},"DPI":{"value":96.0},)"
            R"("invView":{"value":1.0},"viewCone":{"value":30.0},"flipImageX":{"value":0.0},)"
            R"("flipImageY":{"value":0.0},"flipSubp":{"value":0.0}})");
    }
    float Center() const override { return 0.25f; }
    float ShaderPitch() const override { return 0; }
    float ShaderSlope() const override { return 0; }
    float DPI() const override { return 96.0f; }
    std::string Serial() const override { return "QMODE-1"; }
    std::string FirmwareVersion() const override { return {}; }
    void SetFirmwareVersion(std::string) override {}
    const nlohmann::ordered_json& Document() const override { return document_; }
    std::shared_ptr<vantle::Calibration> FindOnDrives(const std::string&) const override { return {}; }
    float Slope() const override { return -6.5f; }
    int ScreenW() const override { return 1920; }
    int ScreenH() const override { return 1080; }
    SubpixelOffsets SubpixelCell(int) const override { return {}; }
    int SubpixelCellCount() const override { return 0; }
    int CellPatternMode() const override { return 0; }
    float Pitch() const override { return 49.5f; }
    std::wstring SourcePath() const override { return {}; }
    float FlipImageX() const override { return 0; }
    void SubpixelCells(std::vector<SubpixelOffsets>& out) const override { out.clear(); }

private:
    // Built once in the constructor and returned by reference from Document(), so it lives as long
    // as the calibration object.
    nlohmann::ordered_json document_;
};

class TestQmode final : public vantle::IQorvanMode {
public:
    int Operation0(vantle::tray_menu_item*, const std::string&, vantle::ITray*) override { return 0; }
    int GetOverrideCalibration(const std::string& serial,
                               std::shared_ptr<vantle::ICalibration>* calibration) override {
        // Only the exact serial "Desk Monitor" gets an override; for any other serial *calibration
        // is left as it was, and 0 is returned either way.
        if (serial == "Desk Monitor") *calibration = std::make_shared<PluginCalibration>();
        return 0;
    }
    void Shutdown() override {
        // Nothing is written when the variable is unset; otherwise a temporary stream opens the
        // file in append mode and closes it at the end of the statement, so each Shutdown adds
        // exactly one line.
        if (const char* log = std::getenv("VANTLE_TEST_QMODE_LOG")) std::ofstream(log, std::ios::app) << "shutdown\n";
    }
};

}  // namespace

// Unmangled, exported entry point so a loader can find it by name; the settings argument is
// ignored, and nothing here keeps or deletes the returned object.
extern "C" __attribute__((visibility("default"))) vantle::IQorvanMode* new_qmode(std::shared_ptr<vantle::Settings>) {
    return new TestQmode;
}
