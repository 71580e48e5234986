/*
 * Builds the single-file screen: at construction it picks the first file of the list, and when the
 * view loads it makes the slider player, adds it and sets it up with the first cart and that file.
 */
#include "playback/BackViewController.h"

#include "platform/ui/Make.h"

BackViewController::BackViewController(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events,
                                       std::vector<DevCart> carts, std::vector<DirInfo> files, bool cloudList,
                                       std::shared_ptr<base::DeviceSessions> sessions, base::Facilities facilities)
    : FilePlaybackScreen(sdk, std::move(events), std::move(carts), std::move(files), cloudList, std::move(sessions),
                         facilities) {
    // An empty list leaves the file default-constructed.
    if (!m_fileInfoArray.empty()) m_fileInfo = m_fileInfoArray.front();
}

void BackViewController::viewDidLoad() {
    loadTitleAndBackButton();
    m_backPlayerView = ui::make<BackPlayerView>();
    setPlayer(m_backPlayerView);
    m_backPlayerView->initBackPlayerView(m_qxkry, m_facadeEvents, m_devCart, m_isCloudList, m_fileInfo, m_sessions,
                                         m_facilities);
}
