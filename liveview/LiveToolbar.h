// LiveToolbar: the tool bar of the live players and what hangs off it. It owns the bar's five tool
// buttons (channels, snapshot, talk, PTZ, record), the drop-up panels two of them open, the
// landscape extend menu with its five buttons, the eight-way direction pad laid over the enlarged
// picture, and the short note that says which PTZ command went out.
//
// A player makes one from its outlets, subscribes to the on_* events and tells it its state
// through the setters (a tool that cannot be used with the selected channel is greyed, with its
// reason, through setUnavailable). Every control with a portrait button and a landscape twin (close, listen,
// record) is set through one setter, which sets both, so the twins can never disagree.
//
// Panels: the channel and the PTZ panel take turns above the bar; a press on the open one's
// button closes it. A player may give a resting panel (the multi-tile players' play panel), which
// shows whenever neither is open.
//
// Main thread only. The toolbar holds its views strongly and the player weakly (as `host`).
#pragma once

#include "base/ExtendView.h"
#include "liveview/LiveActions.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/ScrollView.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LiveToolbar : public std::enable_shared_from_this<LiveToolbar> {
public:
    struct Outlets {
        std::weak_ptr<ui::View> host; // the player: the extend menu and the PTZ note go on it
        std::shared_ptr<ui::View> bar;
        std::shared_ptr<ui::Button> channels, snapshot, talk, ptz, record; // the five tool buttons
        std::shared_ptr<ui::View> channelPanel, ptzPanel;
        std::shared_ptr<ui::View> restingPanel;      // optional
        std::shared_ptr<ui::Button> close, listen;   // portrait twins of the menu's close and listen
        std::shared_ptr<ui::Button> recordTwin;      // optional second portrait record button
        std::shared_ptr<ui::View> pad;               // optional: the view the direction pad fills
    };
    static std::shared_ptr<LiveToolbar> make(Outlets outlets);

    // ---- Events ----
    // Required: the snapshot button or the menu's snapshot.
    std::function<void()> on_snapshot;
    // Required: the talk button.
    std::function<void()> on_talk;
    // Required: the record button or the menu's record.
    std::function<void()> on_record;
    // Required: the menu's listen (the portrait listen button is the player's own).
    std::function<void()> on_listen;
    // Required: the menu's favourite (the portrait favourite is the player's own).
    std::function<void()> on_favourite;
    // Required: a direction pad button, by its tag (800..807, clockwise from up-left).
    std::function<void(int tag)> on_pad;
    // Optional, default nothing (a player that cannot close its picture): the menu's close.
    std::function<void()> on_close;
    // Notification: a panel was opened (the channel or the PTZ panel) or closed (nullptr).
    std::function<void(ui::View* open)> on_panel;
    // The required events nobody subscribed to yet (empty when the toolbar is complete).
    std::vector<std::string> missingEvents() const;

    // ---- Tools that cannot be used ----
    // Greys a tool button (and its landscape menu twin) and keeps it from acting: a press says
    // why instead (on_unavailable with the reason's string key). An empty reason makes the tool
    // usable again. The PTZ tool greys the direction pad too.
    void setUnavailable(live::LiveTool tool, const std::string& reasonKey);
    std::optional<std::string> unavailableReason(live::LiveTool tool) const;
    // Notification: a greyed tool was pressed.
    std::function<void(const std::string& reasonKey)> on_unavailable;

    // ---- Panels ----
    void toggleChannels();
    void togglePtz();
    // Closes the open panel and deselects its button (the resting panel stays hidden too while
    // the bar is hidden).
    void closePanels();
    ui::View* openPanel() const;
    ui::Button* selectedButton() const { return m_selectBtn.get(); }

    // ---- State of the twins ----
    void setCloseEnabled(bool on);
    void setListening(bool on);
    void setRecording(bool on);
    bool isRecording() const { return m_recording; }

    // ---- Orientation ----
    // Landscape: the bar and its panels hidden, the extend menu at `menuFrame`, the pad spread
    // over the landscape picture. Portrait: the bar shown on its first page at `barFrame`, the
    // panels at `panelFrame`, the menu gone, the pad at its portrait places.
    void toLandscape(bool shortScreen, const ui::Rect& menuFrame);
    void toPortrait(bool shortScreen, const ui::Rect& barFrame, const ui::Rect& panelFrame);
    // On a stage (a wall): the bar at `barFrame` showing all it holds at once, the channel and PTZ
    // panels opening at `panelFrame`, the resting panel at `restingFrame`, the pad spread over a
    // picture of `padArea`; no extend menu.
    void toStage(const ui::Rect& barFrame, const ui::Rect& panelFrame, const ui::Rect& restingFrame,
                 const ui::Size& padArea);
    // The bar alone (the screen hides it as it turns, before the frames change).
    void hideBar();
    void showBar();
    void setPadFrames(bool landscape, bool shortScreen);
    // The pad's buttons at the corners and edge middles of a picture of `area` points.
    void setPadArea(const ui::Size& area);
    // Where the extend menu's button sits in landscape: at the right edge, between the pad's right
    // and down-right buttons, so it covers neither them nor a tile's add or retry button.
    static ui::Rect menuFrame(bool shortScreen) { return ui::Rect(shortScreen ? 440 : 528, 190, 30, 30); }

    // ---- PTZ note ----
    // Tells the user which PTZ command was sent: a short note over the picture, and for a pad
    // button that button lit for as long as the note shows.
    void notePtz(const std::string& noteKey, int padTag = 0);
    void notePtz(live::PtzControlType type, int padTag = 0) { notePtz(ptzNoteKey(type), padTag); }
    // The note's text key of a command.
    static std::string ptzNoteKey(live::PtzControlType type) { return live::actions::ptzCommand(type).noteKey; }
    std::shared_ptr<ui::Label> ptzNote() const { return m_note; }
    static constexpr double kNoteSeconds = 1.2;
    static constexpr double kNoteWidth = 160;

    // ---- Views ----
    std::shared_ptr<ExtendView> extendView() const { return m_extendView; }
    std::shared_ptr<ui::Button> menuClose() const { return m_menuClose; }
    std::shared_ptr<ui::Button> menuListen() const { return m_menuListen; }
    std::shared_ptr<ui::Button> menuFavourite() const { return m_menuFavourite; }
    std::shared_ptr<ui::Button> menuSnapshot() const { return m_menuSnapshot; }
    std::shared_ptr<ui::Button> menuRecord() const { return m_menuRecord; }
    const std::vector<std::shared_ptr<ui::Button>>& padButtons() const { return m_padButtons; }
    const Outlets& outlets() const { return m_o; }

    explicit LiveToolbar(Outlets outlets);

private:
    void wire();
    void buildMenu();
    void buildPad();
    void toggle(const std::shared_ptr<ui::View>& panel, const std::shared_ptr<ui::Button>& button);
    void showResting();
    void fire(const std::function<void()>& f) const {
        if (f) f();
    }
    // Fires `f` unless `tool` is greyed; a greyed tool tells its reason instead.
    void fireTool(live::LiveTool tool, const std::function<void()>& f) const;
    std::vector<ui::Button*> buttonsOf(live::LiveTool tool) const;

    Outlets m_o;
    std::shared_ptr<ui::View> m_selectSV;
    std::shared_ptr<ui::Button> m_selectBtn;
    bool m_barHidden = false;
    bool m_recording = false;
    bool m_closeEnabled = false;
    bool m_listening = false;
    std::shared_ptr<ExtendView> m_extendView;
    std::shared_ptr<ui::Button> m_menuClose, m_menuListen, m_menuFavourite, m_menuSnapshot, m_menuRecord;
    std::vector<std::shared_ptr<ui::Button>> m_padButtons;
    std::shared_ptr<ui::Label> m_note;
    std::shared_ptr<ui::Button> m_litPad;
    unsigned m_noteSerial = 0;
    std::map<live::LiveTool, std::string> m_unavailable;
};
