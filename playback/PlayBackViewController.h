// PlayBackViewController: the root screen of the PlayBack tab. The user picks a day, a start and
// an end time of that day, a device and one of its channels (each field opens the bottom-sheet
// picker, never a keyboard); the screen asks the facade for the recorded files of that channel in
// that window over the control connection that is already open, and lists them, one row per file.
// Tapping a row hands the search's cart, the whole list and the row to `on_openFile` (the
// timeline playback screen opens from there).
//
// The device is found by its store row id as the picker hands it, not by its name. The store read,
// the facade's search and the wait for its list run on a worker of the progress overlay; the list
// arrives through the shell's FacadeEvents on the main thread. The screen listens while it is shown
// (and while one of its searches runs) and stops listening when it leaves.
#pragma once

#include "base/DeviceCatalogue.h"
#include "base/FacadeEvents.h"
#include "base/stores/DevCart.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/ProgressOverlay.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/TextField.h"
#include "platform/ui/kit/ViewController.h"
#include "playback/MyDatePicker.h"
#include "sdk/device/facade/qxkry.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class PlayBackViewController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TextFieldDelegate {
protected:
    // `catalogue`: the device lists and the app record the search reads (none: a catalogue of the
    // screen's own over the program's store files).
    PlayBackViewController(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events,
                           std::shared_ptr<base::DeviceCatalogue> catalogue = {});

public:
    ~PlayBackViewController() override;

    // How long the worker waits for the list after the search call returned.
    static constexpr int kListWaitSteps = 50;
    static constexpr double kListWaitStep = 0.1;

    // Notification (optional; the host opens the player): opening a row: the cart of the last search, the whole list and the row's index.
    std::function<void(const std::vector<DevCart>& carts, const std::vector<DirInfo>& files, int index)> on_openFile;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void btnSearchClick();
    void showLocateView(int type, const std::string& title);
    // The picker's answer: index 1 day, 2 time, 3 device and channel (with the device's row id),
    // 0 cancelled.
    void receiveString(const std::optional<std::string>& text, unsigned index, int devRowId);

    // The row text of one file: its start and end, "%i-%02i-%02i %02i:%02i:%02i - ...".
    static std::string rowText(const DirInfo& info);
    // The line under it, as the media library's rows have: the channel and the length
    // ("Channel 2 · 0:20", m:ss or h:mm:ss).
    static std::string rowDetail(const DirInfo& info, int channel);

    bool isOnline() const { return m_isOnline; }
    const std::vector<std::string>& tableArray() const { return m_tableArray; }
    const std::vector<std::string>& rowDetails() const { return m_rowDetails; }
    const std::vector<DirInfo>& dirInfoArray() const { return m_dirInfoArray; }
    const DevCart& devCart() const { return m_devCart; }
    int searchStatus() const { return m_search_status.load(); }
    bool isSearching() const { return m_searching; }
    // True while the app state is being read after an appearance.
    bool isReadingAppState() const { return m_readingAppState; }
    MyDatePicker* datePicker() const { return m_myDatePicker.get(); }
    // The device row id chosen in the picker (0 until one is chosen).
    int chosenDeviceRowId() const { return m_devRowId; }

    // Table questions.
    int numberOfRows(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& table, ui::IndexPath ip) override;
    void didSelectRow(ui::TableView& table, ui::IndexPath ip);
    // Text field questions.
    bool textFieldShouldBeginEditing(ui::TextField& field) override;

private:
    void resetForm();
    void followTheClock();
    void clearRows();
    void reloadRows();
    void listen(int devID);
    void stopListening();
    void searchWorker();
    void searchCompleted();
    void showAlert(const std::string& message);

    qxkry* m_qxkry;
    std::shared_ptr<base::FacadeEvents> m_facadeEvents;
    std::shared_ptr<base::DeviceCatalogue> m_catalogue;
    std::shared_ptr<base::FacadeEvents::Subscription> m_events;

    std::shared_ptr<ui::View> m_rootView;
    std::shared_ptr<ui::TextField> m_tfCalendar, m_tfStartTime, m_tfEndTime, m_tfDevName, m_tfChnNum;
    std::shared_ptr<ui::Label> m_lbSearch, m_lbResult, m_lbEmpty;
    std::shared_ptr<ui::Button> m_btnSearch;
    std::weak_ptr<ui::TableView> m_resultTable;

    std::shared_ptr<MyDatePicker> m_myDatePicker;
    ui::TextField* m_curtextField = nullptr;
    std::shared_ptr<ui::ProgressOverlay> m_hud;
    bool m_isOnline = false;
    unsigned m_appearGeneration = 0;
    bool m_readingAppState = false;

    DevCart m_devCart;
    int m_devRowId = 0;
    bool m_searching = false;
    // The user picked the day / the end time (otherwise they follow the clock).
    bool m_dayChosen = false;
    bool m_endChosen = false;
    // Written by the worker, read by the completion on the main thread after the worker ended.
    std::atomic<int> m_search_status{0};
    std::atomic<bool> m_isRevFile{false};
    // Set by the worker when the device picked keeps no recordings to search (its name), and the
    // message its kind says so with.
    std::optional<std::string> m_keepsNoRecords;
    std::string m_keepsNoRecordsKey;
    // The devID being searched (main thread) and the list that arrived for it.
    int m_searchDevID = 0;
    // Main thread: each search's number, and the one whose call is running (0 when none); lists
    // are taken only while a call runs. m_listSettled (under the list lock) is the last search
    // whose lists the main thread has all seen.
    unsigned m_listGeneration = 0;
    unsigned m_listWindow = 0;
    unsigned m_listSettled = 0;
    std::vector<DirInfo> m_dirInfoArray;
    std::vector<DirInfo> m_arrivedFiles;
    std::vector<std::string> m_tableArray;
    std::vector<std::string> m_rowDetails; // the line under each row's text
    // The form as the worker reads it (copied on the main thread when the search starts).
    struct SearchForm {
        std::string day, start, end;
        int devRowId = 0;
        int chnNum = 0;
        bool online = false;
    } m_form;
};
