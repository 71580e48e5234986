// The media library, opened from the More tab: a two-row menu of the local recordings (the list
// of RecordViewController, made once and kept) and the snapshots (a new gallery over the snapshot
// folder each time). It is the gallery's photo source: it hands out the snapshot files and deletes
// one when the gallery asks.
#pragma once

#include "playback/medialib/PixoraViewController.h"
#include "playback/medialib/RecordViewController.h"
#include "platform/ui/kit/TableViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class Application;
}

class MediaLibViewController : public ui::TableViewController, public PixoraViewControllerDelegate {
protected:
    // `album`: where the gallery's save button puts a picture (none: nowhere); `application`: the
    // status bar and touches the gallery changes (none: it leaves them); `removeRecording`: how the
    // recordings list removes a file (none: its own way, RecordManager::deleteFilePath).
    explicit MediaLibViewController(svc::PhotoAlbum* album = nullptr, ui::Application* application = nullptr,
                                    RecordViewController::RemoveFile removeRecording = {});

public:
    void viewDidLoad() override;

    int numberOfRows(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath ip) override;
    void didSelectRow(ui::TableView&, ui::IndexPath ip) override;

    // The photo source.
    int numberOfPhotosForPhotoGallery(PixoraViewController& gallery) override;
    int photoGallerySourceTypeForPhotoAtIndex(PixoraViewController& gallery, unsigned index) override;
    std::optional<std::string> photoGalleryCaptionForPhotoAtIndex(PixoraViewController&, unsigned index) override;
    std::string photoGalleryFilePathForPhotoSize(PixoraViewController&, int size, unsigned index) override;
    bool photoGalleryDeletePhotoAtIndex(PixoraViewController&, unsigned index) override;
    // Removes the gallery's current photo from the gallery's views (nothing sends it).
    void handleTrashButtonTouch();

    const std::vector<std::string>& localImages() const { return m_localImages; }
    std::shared_ptr<PixoraViewController> localGallery() const { return m_localGallery; }
    std::shared_ptr<RecordViewController> recordViewController() const { return m_recordViewController; }

    enum Row { kRecordingsRow = 0, kSnapshotsRow = 1 };

private:
    svc::PhotoAlbum* m_album = nullptr;
    ui::Application* m_application = nullptr;
    RecordViewController::RemoveFile m_removeRecording;
    std::weak_ptr<ui::TableView> m_table;
    std::vector<std::string> m_mainArray;
    std::vector<std::string> m_localImages;
    std::shared_ptr<PixoraViewController> m_localGallery;
    std::shared_ptr<RecordViewController> m_recordViewController;
};
