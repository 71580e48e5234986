// The photo gallery: the photos of a photo source one page at a time in a horizontal pager with a
// toolbar (previous, delete, next, save to the album), a grid of thumbnails that curls down over
// the pager, a full-screen mode that a single tap switches, and a caption line above the toolbar.
// Only the current photo's full-size picture is kept; the others show their thumbnails. A picture
// that cannot be read shows a placeholder. The gallery turns to landscape; the screens around it
// keep to portrait. Main thread only.
#pragma once

#include "playback/medialib/PixoraPhoto.h"
#include "playback/medialib/PixoraPhotoView.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/ScrollView.h"
#include "platform/ui/kit/Toolbar.h"
#include "platform/ui/kit/ViewController.h"
#include "platform/services/PhotoAlbum.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class Application;
}

class PixoraViewController;

// Where a photo's pictures come from, and which of them is asked for.
enum PixoraSourceType { PixoraSourceNetwork = 0, PixoraSourceLocalFile = 1 };
enum PixoraPhotoSize { PixoraSizeThumbnail = 0, PixoraSizeFull = 1 };

// The photo source: what the gallery asks about its photos, and the deletion it asks for.
class PixoraViewControllerDelegate {
public:
    virtual ~PixoraViewControllerDelegate() = default;
    virtual int numberOfPhotosForPhotoGallery(PixoraViewController& gallery) = 0;
    virtual int photoGallerySourceTypeForPhotoAtIndex(PixoraViewController& gallery, unsigned index) = 0;
    virtual std::optional<std::string> photoGalleryCaptionForPhotoAtIndex(PixoraViewController&, unsigned) {
        return std::nullopt;
    }
    virtual std::string photoGalleryFilePathForPhotoSize(PixoraViewController&, int size, unsigned index) {
        (void)size, (void)index;
        return {};
    }
    virtual std::string photoGalleryUrlForPhotoSize(PixoraViewController&, int size, unsigned index) {
        (void)size, (void)index;
        return {};
    }
    // Deletes photo `index` for good; whether it is gone. A source behind a gallery with the delete
    // button answers this.
    virtual bool photoGalleryDeletePhotoAtIndex(PixoraViewController&, unsigned index) {
        (void)index;
        return false;
    }
};

class PixoraViewController : public ui::ViewController {
protected:
    // `source` is held weakly; `barItems` follow the four buttons of the toolbar.
    // `album`: where the save button puts the picture on show (none: the save fails).
    // `application`: the status bar the gallery lightens and hides in full screen, and the touches
    // it ignores while the bars fade (none: it leaves them as they are).
    PixoraViewController(std::weak_ptr<PixoraViewControllerDelegate> source, std::vector<ui::BarButtonItem> barItems = {},
                         svc::PhotoAlbum* album = nullptr, ui::Application* application = nullptr);

public:
    ~PixoraViewController() override;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;
    void willRotateToOrientation(ui::Orientation to, double duration) override;

    // ---- Navigation and paging ----
    int currentIndex() const { return m_currentIndex; }
    // Shows photo `index`; an index past the end (or -1) shows the last photo.
    void gotoImageByIndex(long long index, bool animated);
    void next();
    void previous();
    void reloadGallery();
    std::shared_ptr<PixoraPhoto> currentPhoto();
    int photoCount();

    // ---- Deleting and saving ----
    void removeImageAtIndex(unsigned index);
    void askForDeletePic();
    void deletePic();
    void savePicToPhotosAlbum();

    // ---- Grid and full screen ----
    bool useThumbnailView() const { return m_useThumbnailView; }
    void setUseThumbnailView(bool on);
    bool beginsInThumbnailView = false;
    int startingIndex = 0;
    bool isThumbViewShowing() const { return m_isThumbViewShowing; }
    bool isFullscreen() const { return m_isFullscreen; }
    bool isScrolling() const { return m_isScrolling; }
    void showThumbnailViewWithAnimation(bool animated);
    void hideThumbnailViewWithAnimation(bool animated);
    void toggleThumbnailViewWithAnimation(bool animated);
    void handleSeeAllTouch();
    void handleThumbClick(ui::View& tile);
    void loadAllThumbViewPhotos();
    void enterFullscreen();
    void exitFullscreen();
    void didTapPhotoView(PixoraPhotoView& view);
    void resetImageViewZoomLevels();

    // ---- Layout ----
    void layoutViews();

    // Views, for tests and neighbours.
    ui::ScrollView& scroller() { return *m_scroller; }
    ui::ScrollView& thumbsView() { return *m_thumbsView; }
    ui::Toolbar& toolBar() { return *m_toolbar; }
    const std::vector<std::shared_ptr<PixoraPhotoView>>& photoViews() const { return m_photoViews; }
    const std::vector<std::shared_ptr<PixoraPhotoView>>& photoThumbnailViews() const { return m_photoThumbnailViews; }
    // The loader of photo `index`, if one was made.
    std::shared_ptr<PixoraPhoto> loaderAt(unsigned index) const;

    // The toolbar's item positions.
    enum BarItem { kPrevItem = 0, kDeleteItem = 1, kNextItem = 2, kSaveItem = 3 };
    static constexpr double kToolbarHeight = 40;
    static constexpr double kThumbSize = 75;
    static constexpr double kThumbSpacing = 4;

private:
    std::shared_ptr<PixoraViewControllerDelegate> source() const { return m_source.lock(); }
    void buildViews();
    void buildThumbsViewPhotos();
    void destroyViews();
    void preloadThumbnailImages();
    void loadThumbnailImageWithIndex(unsigned index);
    void loadFullsizeImageWithIndex(unsigned index);
    void unloadFullsizeImageWithIndex(unsigned index);
    std::shared_ptr<PixoraPhoto> createGalleryPhotoForIndex(unsigned index);
    void scrollingHasEnded();
    void positionInnerContainer();
    void positionScroller();
    void positionToolbar();
    void resizeThumbView();
    void updateScrollSize();
    void resizeImageViewsWithRect(const ui::Rect& rect);
    void layoutButtons();
    void arrangeThumbs();
    void moveScrollerToCurrentIndexWithAnimation(bool animated);
    void updateTitle();
    void updateButtons();
    void updateCaption();
    void enableApp();
    void disableApp();
    void showPicture(PixoraPhotoView& view, const ui::Image& image);
    void setRightButton(bool done);
    void setBarItemEnabled(int item, bool on);

    // Loader events.
    void willLoadThumbnail(PixoraPhoto& photo);
    void didLoadThumbnail(PixoraPhoto& photo, const ui::Image& image);
    void didLoadFullsize(PixoraPhoto& photo, const ui::Image& image);

    std::weak_ptr<PixoraViewControllerDelegate> m_source;
    std::shared_ptr<ui::View> m_container;
    std::shared_ptr<ui::View> m_innerContainer;
    std::shared_ptr<ui::ScrollView> m_scroller;
    std::shared_ptr<ui::Toolbar> m_toolbar;
    std::shared_ptr<ui::View> m_captionContainer;
    std::shared_ptr<ui::Label> m_caption;
    std::shared_ptr<ui::ScrollView> m_thumbsView;
    std::vector<std::shared_ptr<PixoraPhotoView>> m_photoViews;
    std::vector<std::shared_ptr<PixoraPhotoView>> m_photoThumbnailViews;
    std::map<unsigned, std::shared_ptr<PixoraPhoto>> m_photoLoaders;
    std::vector<ui::BarButtonItem> m_barItems;
    svc::PhotoAlbum* m_album = nullptr;
    ui::Application* m_application = nullptr;
    double m_prevNextButtonSize = 0;
    int m_currentIndex = 0;
    bool m_isActive = false;
    bool m_isFullscreen = false;
    bool m_isScrolling = false;
    bool m_isThumbViewShowing = false;
    bool m_useThumbnailView = true;
    bool m_ignoringApp = false;
    ui::StatusBarStyle m_prevStatusStyle;
};
