// The settings of a standard camera that describes itself (an ONVIF camera): what the camera says
// it is (name, maker, model, firmware), its streams (each profile's resolution, frame rate and
// codec), and its clock against this computer's, with a row that sets the camera's clock to the
// computer's. Each appearance asks the camera (one facade call off the main thread); nothing is
// stored locally. Made through ScreenDirectory::deviceSettings for an ONVIF camera.
#pragma once

#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/TableViewCell.h"
#include "platform/ui/kit/ViewController.h"
#include "sdk/device/facade/qxkry.h"

#include <memory>
#include <optional>
#include <string>

class CameraSettingViewController : public ui::ViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate {
public:
    enum Section { kCamera = 0, kStreams = 1, kClock = 2 };

    void setDevInfo(const DeviceInfo& info) { m_devInfo = info; }
    const DeviceInfo& devInfo() const { return m_devInfo; }

    // Sets the camera's clock to this computer's, then reads the camera again.
    void setCameraClock();

    // State, for tests and the table.
    bool isLoaded() const { return m_loaded; }
    bool isBusy() const { return m_busy; }
    const CameraDetails& details() const { return m_details; }
    // Reads finished so far (successful or not), and clock settings finished.
    int fetchesDone() const { return m_fetchesDone; }
    int clockSetsDone() const { return m_clockSetsDone; }
    ui::TableView* tableView() const { return m_tableView.get(); }
    // The text of the clock row: in step, or how far ahead or behind the camera is.
    static std::string clockText(int64_t offsetMs);
    // A stream row's text: "1920 x 1080, 25 fps, H.264" (the parts the camera gave).
    static std::string streamText(const CameraProfileDetails& p);

    // ---- The table's questions ----
    int numberOfSections(ui::TableView&) override { return 3; }
    int numberOfRows(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath ip) override;
    std::optional<std::string> titleForHeader(ui::TableView&, int section) override;
    bool canEditRow(ui::TableView&, ui::IndexPath) override { return false; }
    double heightForRow(ui::TableView&, ui::IndexPath ip) override { return ip.section == kStreams ? 54 : 44; }

protected:
    explicit CameraSettingViewController(qxkry* sdk);
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void fetch();
    void showOverlay(const std::string& key);
    void hideOverlay();

    qxkry* m_sdk = nullptr;
    DeviceInfo m_devInfo;
    CameraDetails m_details;
    bool m_loaded = false;
    bool m_busy = false;
    int m_generation = 0;
    int m_fetchesDone = 0;
    int m_clockSetsDone = 0;
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::View> m_overlay;
};
