/*
 * Backs the media library menu and serves as the photo source for the snapshot gallery. Picking
 * the recordings row pushes one RecordViewController, made on first use and reused afterwards.
 * Picking the snapshots row reloads the snapshot paths, sorts them and builds a fresh gallery over
 * them. The gallery then asks back for counts, paths and deletions by index into m_localImages, so
 * that list and the gallery's indices must stay in step.
 */
#include "playback/medialib/MediaLibViewController.h"

#include "base/BackButton.h"
#include "base/Common.h"
#include "base/stores/MediaFileStores.h"
#include "platform/runtime/Files.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TableViewCell.h"

#include <algorithm>

MediaLibViewController::MediaLibViewController(svc::PhotoAlbum* album, ui::Application* application,
                                               RecordViewController::RemoveFile removeRecording)
    : ui::TableViewController("MediaLibViewController", ui::TableStyle::Plain), m_album(album),
      m_application(application), m_removeRecording(std::move(removeRecording)) {
    setShouldAutorotate(true);
    setSupportedOrientations(ui::kOrientationPortrait);
    // Binds the layout's "tvMediaLib" table to m_table, which holds it only weakly.
    outlet("tvMediaLib", &m_table);
}

void MediaLibViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    setTitle(Common::LocalizedString("tab_media"));
    m_mainArray = {Common::LocalizedString("video"), Common::LocalizedString("photo")};
    setLeftBarButtonItem(shell::backButtonItem(*this), false);
}

int MediaLibViewController::numberOfRows(ui::TableView&, int) { return int(m_mainArray.size()); }

std::shared_ptr<ui::TableViewCell> MediaLibViewController::cellForRow(ui::TableView& table, ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell("MediaLibViewCell");
    if (!cell) cell = ui::make<ui::TableViewCell>(ui::CellStyle::Value1, "MediaLibViewCell");
    cell->textLabel().setText(m_mainArray[size_t(ip.row)]);
    // Any row other than the recordings row gets the photo icon.
    cell->imageView().setImage(ui::Image::named(ip.row == kRecordingsRow ? "media_record.png" : "media_photo.png"));
    cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
    return cell;
}

void MediaLibViewController::didSelectRow(ui::TableView& table, ui::IndexPath ip) {
    auto* nav = navigationController();
    if (ip.row == kRecordingsRow) {
        // The removal function from the constructor reaches the list only here, on first creation.
        if (!m_recordViewController) m_recordViewController = ui::make<RecordViewController>(m_removeRecording);
        m_recordViewController->setTitle(Common::LocalizedString("video"));
        m_recordViewController->setHidesBottomBarWhenPushed(true);
        if (nav) nav->pushViewController(m_recordViewController, true);
    } else if (ip.row == kSnapshotsRow) {
        // Newest first, as the names start with the time they were taken.
        m_localImages = PhotoManager::getArrayByPhotoPath();
        std::sort(m_localImages.begin(), m_localImages.end(), std::greater<>());
        // shared_from_this needs this controller to be owned by a shared_ptr; the gallery gets
        // only a weak reference to it as its source.
        auto self = std::static_pointer_cast<MediaLibViewController>(shared_from_this());
        m_localGallery = ui::make<PixoraViewController>(std::weak_ptr<PixoraViewControllerDelegate>(self),
                                                       std::vector<ui::BarButtonItem>{}, m_album, m_application);
        // Without a navigation controller the gallery is still built and the paths still reloaded,
        // but nothing is shown.
        if (nav) nav->pushViewController(m_localGallery, true);
    }
    // Runs for every row, including unknown ones, so no row stays highlighted.
    table.deselectRow(ip, true);
}

int MediaLibViewController::numberOfPhotosForPhotoGallery(PixoraViewController&) { return int(m_localImages.size()); }

int MediaLibViewController::photoGallerySourceTypeForPhotoAtIndex(PixoraViewController& gallery, unsigned) {
    // Only the gallery this controller built is told its photos are local files; any other gallery
    // is told they come from the network.
    return &gallery == m_localGallery.get() ? PixoraSourceLocalFile : PixoraSourceNetwork;
}

std::optional<std::string> MediaLibViewController::photoGalleryCaptionForPhotoAtIndex(PixoraViewController&, unsigned) {
    return std::nullopt;
}

std::string MediaLibViewController::photoGalleryFilePathForPhotoSize(PixoraViewController&, int, unsigned index) {
    // An index past the end yields an empty path rather than failing.
    return index < m_localImages.size() ? m_localImages[index] : std::string();
}

bool MediaLibViewController::photoGalleryDeletePhotoAtIndex(PixoraViewController&, unsigned index) {
    // An out-of-range index is refused and nothing on disk is touched.
    if (index >= m_localImages.size()) return false;
    const std::string path = m_localImages[index];
    if (rt::Files::exists(path) && !(rt::Files::removeRecursive(path) && !rt::Files::exists(path)))
        return false; // still there: the entry stays
    // Deleted now, or already gone from the folder: either way it is no photo any more.
    m_localImages.erase(m_localImages.begin() + long(index));
    return true;
}

void MediaLibViewController::handleTrashButtonTouch() {
    // A negative current index means no photo is current, so nothing is removed; the same holds
    // when no gallery was built yet.
    if (m_localGallery && m_localGallery->currentIndex() >= 0)
        m_localGallery->removeImageAtIndex(unsigned(m_localGallery->currentIndex()));
}
