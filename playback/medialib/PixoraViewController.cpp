/*
 * A photo gallery controller fed by a delegate source that supplies the count, source type, URLs
 * or file paths, captions and deletion. It keeps one PixoraPhotoView page per photo side by side
 * in a paging scroller, a matching grid of tiles, and a toolbar whose four own items precede the
 * caller's, with a caption strip above it. PixoraPhoto loaders are created lazily per index, and
 * their callbacks use the photo's tag to reach the page and tile. Only the current page is given a
 * full-size picture; others fall back to thumbnails. layoutViews recomputes every frame on each
 * container resize. A single tap toggles full screen, during which app input is ignored until the
 * animation finishes.
 */
#include "playback/medialib/PixoraViewController.h"

#include "base/BackButton.h"
#include "base/Common.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Dispatch.h"
#include "platform/services/PhotoAlbum.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/Toast.h"
#include "platform/ui/kit/NavigationController.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// The gallery's view: tells the gallery at once whenever its size changes (rotation, bars shown
// or hidden), so the pager and its pages follow before anything is drawn or touched.
class GalleryContainer : public ui::View {
public:
    // Set by loadView to run layoutViews.
    std::function<void()> on_resize;

protected:
    GalleryContainer() = default;
    void geometryChanged(const ui::Rect& oldBounds) override {
        ui::View::geometryChanged(oldBounds);
        // Fires only when the size changes, not on a pure move.
        if (oldBounds.size != bounds().size && on_resize) on_resize();
    }
};

ui::BarButtonItem imageItem(const char* name, std::function<void()> action) {
    ui::BarButtonItem item;
    item.image = ui::Image::named(name);
    // The image name doubles as the title when no such image exists.
    if (!item.image) item.title = name;
    item.action = std::move(action);
    return item;
}

// A 48 or 60 point wide bar button over "navi_btn.png" with the text of `key`.
std::shared_ptr<ui::Button> barButton(double width, const char* key, std::function<void()> action) {
    auto button = ui::make<ui::Button>(ui::Rect{0, 0, width, 30});
    if (ui::Image bg = ui::Image::named("navi_btn.png")) button->setBackgroundImage(bg);
    button->setTitle(Common::LocalizedString(key));
    button->setTitleFont(ui::Font{"Helvetica", 12, true});
    button->setTitleColor(ui::Color::white());
    button->setAccessibilityLabel(key);
    // Adapts the argument-less action to the control handler signature.
    button->addTarget([action = std::move(action)](ui::Control&) { action(); }, ui::kTouchUpInside);
    return button;
}

void showAlert(const char* messageKey) {
    ui::AlertView::make(Common::LocalizedString("alertTitle"), Common::LocalizedString(messageKey),
                        Common::LocalizedString("alertOK"))
        ->show();
}

} // namespace

// The status bar style is captured here and restored in viewWillDisappear; without an application,
// Default is used.
PixoraViewController::PixoraViewController(std::weak_ptr<PixoraViewControllerDelegate> source,
                                           std::vector<ui::BarButtonItem> barItems, svc::PhotoAlbum* album,
                                           ui::Application* application)
    : m_source(std::move(source)), m_barItems(std::move(barItems)), m_album(album), m_application(application),
      m_prevStatusStyle(application ? application->statusBarStyle() : ui::StatusBarStyle::Default) {
    setHidesBottomBarWhenPushed(true);
    setShouldAutorotate(true);
    setSupportedOrientations(ui::kOrientationAllButUpsideDown);
}

// Loader handlers capture this as a raw pointer, so they are cleared before the images are
// released.
PixoraViewController::~PixoraViewController() {
    for (auto& [index, loader] : m_photoLoaders) {
        loader->clearHandlers();
        loader->unloadThumbnail();
        loader->unloadFullsize();
    }
    // Balances a disableApp whose animation completion has not yet run.
    if (m_ignoringApp && m_application) m_application->endIgnoringInteractionEvents();
}

int PixoraViewController::photoCount() {
    auto s = source();
    // A missing source gives 0, and negative counts are clamped to 0.
    return s ? std::max(0, s->numberOfPhotosForPhotoGallery(*this)) : 0;
}

// ---- Views ----

void PixoraViewController::loadView() {
    auto container = ui::make<GalleryContainer>();
    container->on_resize = [this] { layoutViews(); };
    m_container = container;
    m_container->setBackgroundColor(ui::Color::black());
    // Child frames are set only by layoutViews, so autoresizing is turned off here.
    m_container->setAutoresizesSubviews(false);
    m_container->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);

    m_innerContainer = ui::make<ui::View>();
    m_innerContainer->setAutoresizesSubviews(false);

    m_scroller = ui::make<ui::ScrollView>();
    m_scroller->setAccessibilityLabel("galleryPager");
    m_scroller->setPagingEnabled(true);
    m_scroller->setShowsHorizontalScrollIndicator(false);
    m_scroller->setShowsVerticalScrollIndicator(false);
    m_scroller->setAutoresizesSubviews(false);
    // Any movement marks the pager as scrolling, and didTapPhotoView ignores taps while the flag
    // is set.
    m_scroller->on_scroll = [this](ui::ScrollView&) { m_isScrolling = true; };
    // A drag that stops without momentum settles the page now; otherwise on_end_decelerating does
    // it.
    m_scroller->on_end_dragging = [this](ui::ScrollView&, bool willDecelerate) {
        if (!willDecelerate) scrollingHasEnded();
    };
    m_scroller->on_end_decelerating = [this](ui::ScrollView&) { scrollingHasEnded(); };
    // Programmatic animated scrolls end here and only clear the flag; the page is not recomputed.
    m_scroller->on_end_scrolling_animation = [this](ui::ScrollView&) { m_isScrolling = false; };

    m_toolbar = ui::make<ui::Toolbar>();
    m_toolbar->setBackgroundColor(ui::Color{0, 0, 0, 0.6});

    m_captionContainer = ui::make<ui::View>();
    m_captionContainer->setBackgroundColor(ui::Color{0, 0, 0, 0.35});
    m_captionContainer->setHidden(true);
    m_captionContainer->setUserInteractionEnabled(false);
    m_caption = ui::make<ui::Label>();
    m_caption->setFont(ui::Font{"Helvetica", 14});
    m_caption->setTextColor(ui::Color::white());
    m_caption->setBackgroundColor(ui::Color::clear());
    m_caption->setTextAlignment(ui::TextAlignment::Center);
    m_caption->setShadowColor(ui::Color::black());
    m_caption->setShadowOffset({1, 1});

    m_thumbsView = ui::make<ui::ScrollView>();
    m_thumbsView->setAccessibilityLabel("galleryGrid");
    m_thumbsView->setBackgroundColor(ui::Color::white());
    m_thumbsView->setHidden(true);
    m_thumbsView->setContentInset({kThumbSpacing, kThumbSpacing, kThumbSpacing, kThumbSpacing});

    m_container->addSubview(m_innerContainer);
    m_container->addSubview(m_thumbsView);
    m_innerContainer->addSubview(m_scroller);
    m_innerContainer->addSubview(m_toolbar);
    m_toolbar->addSubview(m_captionContainer);
    m_captionContainer->addSubview(m_caption);
    setView(m_container);

    std::vector<ui::BarButtonItem> own = {
        imageItem("photo_left.png", [this] { previous(); }),
        imageItem("photo_trash.png", [this] { askForDeletePic(); }),
        imageItem("photo_right.png", [this] { next(); }),
        imageItem("photo_save.png", [this] { savePicToPhotosAlbum(); }),
    };
    // The gallery's own four items go first and the caller's items follow.
    m_barItems.insert(m_barItems.begin(), own.begin(), own.end());
    // The arrow image width feeds the per-item width in layoutButtons.
    m_prevNextButtonSize = ui::Image::named("photo_left.png").size().width;
    // With no photos, delete and save start disabled.
    const bool any = photoCount() > 0;
    m_barItems[kDeleteItem].enabled = any;
    m_barItems[kSaveItem].enabled = any;
    m_toolbar->setItems(m_barItems, false);
    // Runs after setView, once the scroller, grid and toolbar exist.
    reloadGallery();
}

void PixoraViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    m_isActive = true;
    // Re-applied now because setUseThumbnailView does nothing beyond storing the flag while there
    // is no navigation controller.
    setUseThumbnailView(m_useThumbnailView);
    if (beginsInThumbnailView && m_useThumbnailView) {
        showThumbnailViewWithAnimation(false);
        loadAllThumbViewPhotos();
    }
    layoutViews();
    if (m_application) m_application->setStatusBarStyle(ui::StatusBarStyle::LightContent, animated);
    // With -1, next() asks for index 0.
    if (m_currentIndex == -1) next();
    else gotoImageByIndex(m_currentIndex, false);
}

void PixoraViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    m_isActive = false;
    if (m_application) m_application->setStatusBarStyle(m_prevStatusStyle, animated);
    // Leaving in full screen would leave the bars hidden for the screens below.
    if (m_isFullscreen) {
        // Bars come back at once, without animation.
        m_isFullscreen = false;
        if (m_application) m_application->setStatusBarHidden(false, false);
        if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
        m_toolbar->setAlpha(1);
        m_captionContainer->setAlpha(1);
    }
}

void PixoraViewController::didReceiveMemoryWarning() {
    ui::ViewController::didReceiveMemoryWarning();
    for (auto& [index, loader] : m_photoLoaders) {
        // The current photo keeps its images. Others release theirs and their page and tile are
        // blanked; preloadThumbnailImages or loadAllThumbViewPhotos fetch them again later.
        if (int(index) == m_currentIndex) continue;
        loader->unloadFullsize();
        loader->unloadThumbnail();
        if (index < m_photoViews.size()) m_photoViews[index]->imageView().setImage(ui::Image());
        if (index < m_photoThumbnailViews.size()) m_photoThumbnailViews[index]->imageView().setImage(ui::Image());
    }
}

void PixoraViewController::willRotateToOrientation(ui::Orientation to, double duration) {
    ui::ViewController::willRotateToOrientation(to, duration);
    // Pages return to scale 1 before layoutViews resizes them for the new orientation.
    resetImageViewZoomLevels();
}

void PixoraViewController::resetImageViewZoomLevels() {
    for (auto& page : m_photoViews) page->resetZoom();
}

// ---- Reloading ----

void PixoraViewController::reloadGallery() {
    // Every reload restarts from startingIndex.
    m_currentIndex = startingIndex;
    m_isThumbViewShowing = false;
    // Views are torn down before the count check, so an empty gallery keeps no stale pages.
    destroyViews();
    if (photoCount() <= 0) return;
    buildViews();
    buildThumbsViewPhotos();
    preloadThumbnailImages();
    gotoImageByIndex(m_currentIndex, false);
    // Layout also scrolls the pager to the current page once frames are known.
    layoutViews();
}

void PixoraViewController::destroyViews() {
    for (auto& v : m_photoViews) v->removeFromSuperview();
    for (auto& v : m_photoThumbnailViews) v->removeFromSuperview();
    m_photoViews.clear();
    m_photoThumbnailViews.clear();
    for (auto& [index, loader] : m_photoLoaders) {
        loader->clearHandlers();
        loader->unloadFullsize();
        loader->unloadThumbnail();
    }
    m_photoLoaders.clear();
}

void PixoraViewController::buildViews() {
    const int n = photoCount();
    for (int i = 0; i < n; ++i) {
        // A zero frame here; resizeImageViewsWithRect places it later.
        auto page = ui::make<PixoraPhotoView>(ui::Rect{0, 0, 0, 0});
        page->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
        page->setAutoresizesSubviews(true);
        page->on_tap = [this](PixoraPhotoView& v) { didTapPhotoView(v); };
        page->setAccessibilityLabel("photoPage" + std::to_string(i));
        m_scroller->addSubview(page);
        m_photoViews.push_back(page);
    }
}

void PixoraViewController::buildThumbsViewPhotos() {
    const int n = photoCount();
    for (int i = 0; i < n; ++i) {
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        // The button's superview is the tile, whose tag carries the photo index to
        // handleThumbClick.
        auto tile = ui::make<PixoraPhotoView>(ui::Rect{0, 0, 0, 0}, [weak](ui::Control& button) {
            auto self = std::static_pointer_cast<PixoraViewController>(weak.lock());
            if (self && button.superview()) self->handleThumbClick(*button.superview());
        });
        tile->setContentMode(ui::ContentMode::AspectFill);
        tile->setClipsToBounds(true);
        // Tags equal positions because reloadGallery rebuilds all tiles after a deletion.
        tile->setTag(i);
        tile->setAccessibilityLabel("photoTile" + std::to_string(i));
        m_thumbsView->addSubview(tile);
        m_photoThumbnailViews.push_back(tile);
    }
}

// ---- Moving between photos ----

void PixoraViewController::gotoImageByIndex(long long index, bool animated) {
    const int n = photoCount();
    if (n == 0) {
        m_currentIndex = -1;
    } else {
        // The page being left drops its full-size picture and falls back to its thumbnail.
        if (m_currentIndex >= 0) unloadFullsizeImageWithIndex(unsigned(m_currentIndex));
        // Out-of-range requests land on the last photo: with n=5, both 7 and -1 give 4.
        m_currentIndex = (index >= 0 && index < n) ? int(index) : n - 1;
        moveScrollerToCurrentIndexWithAnimation(animated);
        updateTitle();
        // An animated move loads nothing here.
        if (!animated) {
            preloadThumbnailImages();
            loadFullsizeImageWithIndex(unsigned(m_currentIndex));
        }
    }
    updateButtons();
    updateCaption();
}

void PixoraViewController::next() {
    const unsigned n = unsigned(photoCount());
    // At index 4 of 5, this asks for 5, which gotoImageByIndex clamps back to 4; from -1 it asks
    // for 0.
    if (unsigned(m_currentIndex + 1) <= n) gotoImageByIndex(m_currentIndex + 1, false);
}

// At index 0 this asks for -1, which maps to the last photo; updateButtons disables this item at
// index 0.
void PixoraViewController::previous() { gotoImageByIndex(m_currentIndex - 1, false); }

std::shared_ptr<PixoraPhoto> PixoraViewController::currentPhoto() {
    // Null when no loader has been created yet for the current index.
    return m_currentIndex < 0 ? nullptr : loaderAt(unsigned(m_currentIndex));
}

std::shared_ptr<PixoraPhoto> PixoraViewController::loaderAt(unsigned index) const {
    auto it = m_photoLoaders.find(index);
    return it == m_photoLoaders.end() ? nullptr : it->second;
}

void PixoraViewController::scrollingHasEnded() {
    m_isScrolling = false;
    const double w = m_scroller->bounds().width();
    if (w <= 0 || m_photoViews.empty()) return;
    // The page is floor(offset/width): width 320 and offset 650 give page 2, clamped to the
    // existing pages.
    int p = int(std::floor(m_scroller->contentOffset().x / w));
    p = std::clamp(p, 0, int(m_photoViews.size()) - 1);
    // Settling on the same page reloads nothing.
    if (p == m_currentIndex) return;
    if (m_currentIndex >= 0) unloadFullsizeImageWithIndex(unsigned(m_currentIndex));
    m_currentIndex = p;
    updateCaption();
    updateTitle();
    updateButtons();
    loadFullsizeImageWithIndex(unsigned(p));
    preloadThumbnailImages();
}

// ---- Loaders ----

std::shared_ptr<PixoraPhoto> PixoraViewController::createGalleryPhotoForIndex(unsigned index) {
    auto s = source();
    if (!s) return nullptr;
    // Only network and local-file types are handled; any other value throws std::invalid_argument.
    const int type = s->photoGallerySourceTypeForPhotoAtIndex(*this, index);
    std::shared_ptr<PixoraPhoto> photo;
    if (type == PixoraSourceNetwork) {
        photo = PixoraPhoto::initWithThumbnailUrl(s->photoGalleryUrlForPhotoSize(*this, PixoraSizeThumbnail, index),
                                                  s->photoGalleryUrlForPhotoSize(*this, PixoraSizeFull, index));
    } else if (type == PixoraSourceLocalFile) {
        photo = PixoraPhoto::initWithThumbnailPath(s->photoGalleryFilePathForPhotoSize(*this, PixoraSizeThumbnail, index),
                                                   s->photoGalleryFilePathForPhotoSize(*this, PixoraSizeFull, index));
    } else {
        char reason[96];
        std::snprintf(reason, sizeof reason, "The specified source type of %d is invalid", type);
        throw std::invalid_argument(std::string("Invalid photo source type: ") + reason);
    }
    // The tag routes callbacks to the page and tile. The handlers capture this raw and are cleared
    // in the destructor, destroyViews and removeImageAtIndex.
    photo->tag = index;
    photo->on_will_load_thumbnail_from_path = [this](PixoraPhoto& p, const std::string&) { willLoadThumbnail(p); };
    photo->on_will_load_thumbnail_from_url = [this](PixoraPhoto& p, const std::string&) { willLoadThumbnail(p); };
    photo->on_did_load_thumbnail = [this](PixoraPhoto& p, const ui::Image& m) { didLoadThumbnail(p, m); };
    photo->on_did_load_fullsize = [this](PixoraPhoto& p, const ui::Image& m) { didLoadFullsize(p, m); };
    // Replaces any loader already stored at this index.
    m_photoLoaders[index] = photo;
    return photo;
}

void PixoraViewController::loadThumbnailImageWithIndex(unsigned index) {
    auto photo = loaderAt(index);
    // Reuses the loader for this index or creates it; it stays null when the source is gone.
    if (!photo) photo = createGalleryPhotoForIndex(index);
    if (photo) photo->loadThumbnail();
}

void PixoraViewController::loadFullsizeImageWithIndex(unsigned index) {
    auto photo = loaderAt(index);
    if (!photo) photo = createGalleryPhotoForIndex(index);
    if (photo) photo->loadFullsize();
}

void PixoraViewController::loadAllThumbViewPhotos() {
    const int n = photoCount();
    for (int i = 0; i < n; ++i) loadThumbnailImageWithIndex(unsigned(i));
}

void PixoraViewController::preloadThumbnailImages() {
    if (m_currentIndex < 0) return;
    // The current page and the next one; the check below skips an index past the last page.
    for (unsigned index : {unsigned(m_currentIndex), unsigned(m_currentIndex + 1)}) {
        if (index >= m_photoViews.size()) continue;
        if (!loaderAt(index)) loadThumbnailImageWithIndex(index);
        auto photo = loaderAt(index);
        // A freshly created loader was already asked above; an existing one is asked only when its
        // thumbnail is neither loaded nor loading.
        if (photo && !photo->hasThumbLoaded() && !photo->isThumbLoading()) photo->loadThumbnail();
    }
}

void PixoraViewController::unloadFullsizeImageWithIndex(unsigned index) {
    if (index >= m_photoViews.size()) return;
    auto photo = loaderAt(index);
    if (!photo) return;
    photo->unloadFullsize();
    // The page falls back to the thumbnail when one is loaded.
    if (photo->hasThumbLoaded()) showPicture(*m_photoViews[index], photo->thumbnail());
}

void PixoraViewController::showPicture(PixoraPhotoView& view, const ui::Image& image) {
    // An empty image from a failed load gets a placeholder.
    if (image) {
        // Tiles fill their square; pages fit the whole picture.
        view.imageView().setContentMode(view.isTile() ? ui::ContentMode::AspectFill : ui::ContentMode::AspectFit);
        view.imageView().setImage(image);
        view.imageView().setAccessibilityLabel("");
    } else {
        // Not readable: a placeholder at its own size, so the gallery goes on.
        view.imageView().setContentMode(ui::ContentMode::Center);
        view.imageView().setImage(ui::Image::named(view.isTile() ? "photo_broken_small" : "photo_broken"));
        view.imageView().setAccessibilityLabel("photoUnreadable");
    }
}

void PixoraViewController::willLoadThumbnail(PixoraPhoto& photo) {
    // The page spinner always starts; a tile's spinner starts only while the grid is showing.
    if (photo.tag < m_photoViews.size()) m_photoViews[photo.tag]->activity().startAnimating();
    if (m_isThumbViewShowing && photo.tag < m_photoThumbnailViews.size())
        m_photoThumbnailViews[photo.tag]->activity().startAnimating();
}

void PixoraViewController::didLoadThumbnail(PixoraPhoto& photo, const ui::Image& image) {
    if (photo.tag < m_photoViews.size()) {
        auto& page = *m_photoViews[photo.tag];
        // A thumbnail arriving late does not replace a full-size picture already shown.
        if (!photo.hasFullsizeLoaded()) showPicture(page, image);
        page.activity().stopAnimating();
    }
    if (photo.tag < m_photoThumbnailViews.size()) {
        auto& tile = *m_photoThumbnailViews[photo.tag];
        showPicture(tile, image);
        tile.activity().stopAnimating();
    }
}

void PixoraViewController::didLoadFullsize(PixoraPhoto& photo, const ui::Image& image) {
    // A full-size picture for a page that is no longer current is released at once, so this path
    // only ever shows one for the current page.
    if (int(photo.tag) != m_currentIndex) {
        photo.unloadFullsize();
        return;
    }
    if (photo.tag < m_photoViews.size()) {
        auto& page = *m_photoViews[photo.tag];
        showPicture(page, image);
        page.activity().stopAnimating();
    }
}

// ---- Deleting and saving ----

void PixoraViewController::askForDeletePic() {
    if (m_currentIndex < 0) return;
    auto alert = ui::AlertView::make(Common::LocalizedString("alertTitle"), Common::LocalizedString("photoDel"),
                                     Common::LocalizedString("alertCancel"), {Common::LocalizedString("alertDelete")});
    alert->setTag(1);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    alert->on_button = [weak](ui::AlertView&, int index) {
        auto self = std::static_pointer_cast<PixoraViewController>(weak.lock());
        // Only button index 1 triggers the deletion.
        if (self && index == 1) self->deletePic();
    };
    alert->show();
}

void PixoraViewController::deletePic() {
    const int i = m_currentIndex;
    auto s = source();
    if (i < 0 || !s) return;
    // The count is reread after the call, so a refused deletion still alerts and then rebuilds
    // from the source's current state.
    const bool deleted = s->photoGalleryDeletePhotoAtIndex(*this, unsigned(i));
    const int n = photoCount();
    if (!deleted) showAlert("photoDelFail");
    // When the last photo is gone, the navigation stack returns to its root.
    if (n == 0) {
        destroyViews();
        m_currentIndex = -1;
        if (auto* nav = navigationController()) nav->popToRootViewController(true);
        return;
    }
    removeImageAtIndex(unsigned(i));
    reloadGallery();
    if (m_currentIndex == n) m_currentIndex = n - 1;
    // reloadGallery restarted at startingIndex clamped to n-1; the gallery then shows that photo.
    gotoImageByIndex(m_currentIndex, false);
}

void PixoraViewController::removeImageAtIndex(unsigned index) {
    if (auto photo = loaderAt(index)) {
        photo->clearHandlers();
        photo->unloadThumbnail();
        photo->unloadFullsize();
    }
    if (index < m_photoViews.size()) {
        m_photoViews[index]->removeFromSuperview();
        m_photoViews.erase(m_photoViews.begin() + index);
    }
    if (index < m_photoThumbnailViews.size()) {
        m_photoThumbnailViews[index]->removeFromSuperview();
        m_photoThumbnailViews.erase(m_photoThumbnailViews.begin() + index);
    }
    m_photoLoaders.erase(index);
    layoutViews();
    updateButtons();
    updateTitle();
}

void PixoraViewController::savePicToPhotosAlbum() {
    // The picture on show: the loader of the current page knows its source, whatever happened to
    // the folder since the gallery listed it.
    auto photo = currentPhoto();
    if (!photo) return;
    // A loaded full-size picture is saved as it is. Otherwise only a local file is decoded from
    // its path; a network photo without one yields an empty image and a failure alert.
    ui::Image shown = photo->fullsize();
    const std::string path = photo->fullsizeUrl();
    const bool fromFile = !photo->useNetwork();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    svc::PhotoAlbum* album = m_album;
    // Decoding and saving run off the main thread, and the result returns on the main queue. The
    // weak reference drops the message if the controller is gone.
    rt::dispatch_async(rt::globalQueue(), [shown, path, fromFile, weak, album] {
        rt::Image image = shown ? shown.pixels() : (fromFile ? rt::ImageCodec::decodeFile(path) : rt::Image());
        bool ok = false;
        if (!image.empty() && album) ok = album->saveImage(image).ok;
        rt::dispatch_async(rt::mainQueue(), [ok, weak] {
            if (!weak.lock()) return;
            if (ok) ui::Toast::notice(Common::LocalizedString("alertMsg26"));
            else showAlert("photoSaveFail");
        });
    });
}

// ---- Grid and full screen ----

void PixoraViewController::setUseThumbnailView(bool on) {
    m_useThumbnailView = on;
    // Without a navigation controller only the flag is stored; viewWillAppear applies it again.
    if (!navigationController()) return;
    if (!on) {
        setRightBarButtonItem(std::nullopt, false);
        return;
    }
    setLeftBarButtonItem(shell::backButtonItem(*this), false);
    setRightButton(m_isThumbViewShowing);
}

void PixoraViewController::setRightButton(bool done) {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto action = [weak] {
        if (auto self = std::static_pointer_cast<PixoraViewController>(weak.lock())) self->handleSeeAllTouch();
    };
    // Shows a 48-point "done" button while the grid is showing, and a 60-point "photo_see" button
    // otherwise.
    auto button = done ? barButton(48, "done", action) : barButton(60, "photo_see", action);
    button->setTag(1);
    setRightBarButtonItem(ui::BarButtonItem::withCustomView(button), false);
}

void PixoraViewController::showThumbnailViewWithAnimation(bool animated) {
    m_isThumbViewShowing = true;
    // Tiles are arranged for the current grid width before the grid is shown.
    arrangeThumbs();
    setRightButton(true);
    if (animated) {
        ui::Transition t;
        t.type = ui::TransitionType::CurlDown;
        t.duration = 0.666;
        ui::Animation::addTransition(*m_thumbsView, t, "uncurl");
    }
    m_thumbsView->setHidden(false);
}

void PixoraViewController::hideThumbnailViewWithAnimation(bool animated) {
    m_isThumbViewShowing = false;
    setRightButton(false);
    if (animated) {
        ui::Transition t;
        t.type = ui::TransitionType::CurlUp;
        t.duration = 0.666;
        ui::Animation::addTransition(*m_thumbsView, t, "curl");
    }
    m_thumbsView->setHidden(true);
}

void PixoraViewController::toggleThumbnailViewWithAnimation(bool animated) {
    if (m_isThumbViewShowing) hideThumbnailViewWithAnimation(animated);
    else showThumbnailViewWithAnimation(animated);
}

void PixoraViewController::handleSeeAllTouch() {
    if (m_application) m_application->setStatusBarHidden(false, false);
    toggleThumbnailViewWithAnimation(true);
    // Asks every index for its thumbnail whether the grid is opening or closing.
    loadAllThumbViewPhotos();
}

void PixoraViewController::handleThumbClick(ui::View& tile) {
    hideThumbnailViewWithAnimation(true);
    gotoImageByIndex(tile.tag(), false);
}

void PixoraViewController::didTapPhotoView(PixoraPhotoView&) {
    // Taps are ignored mid-scroll and while the controller is not on screen.
    if (m_isScrolling || !m_isActive) return;
    if (m_isFullscreen) exitFullscreen();
    else enterFullscreen();
}

void PixoraViewController::enterFullscreen() {
    m_isFullscreen = true;
    // Input stays ignored until the completion calls enableApp.
    disableApp();
    if (m_application) m_application->setStatusBarHidden(true, true);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, true);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    ui::Animation::animate(
        ui::Animation::kSetterDuration,
        [this] {
            m_toolbar->setAlpha(0);
            m_captionContainer->setAlpha(0);
        },
        [weak](bool) {
            if (auto self = std::static_pointer_cast<PixoraViewController>(weak.lock())) self->enableApp();
        });
}

void PixoraViewController::exitFullscreen() {
    m_isFullscreen = false;
    disableApp();
    if (m_application) m_application->setStatusBarHidden(false, true);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, true);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    ui::Animation::animate(
        ui::Animation::kSetterDuration,
        [this] {
            m_toolbar->setAlpha(1);
            m_captionContainer->setAlpha(1);
        },
        [weak](bool) {
            if (auto self = std::static_pointer_cast<PixoraViewController>(weak.lock())) self->enableApp();
        });
}

void PixoraViewController::disableApp() {
    // The flag keeps exactly one begin paired with one end, however often this is called.
    if (m_ignoringApp) return;
    m_ignoringApp = true;
    if (m_application) m_application->beginIgnoringInteractionEvents();
}

void PixoraViewController::enableApp() {
    if (!m_ignoringApp) return;
    m_ignoringApp = false;
    if (m_application) m_application->endIgnoringInteractionEvents();
}

// ---- Layout ----

void PixoraViewController::layoutViews() {
    // Does nothing before loadView has created the container.
    if (!m_container) return;
    // The order matters: the toolbar and pages take their sizes from the scroller frame, which
    // comes from the inner container.
    positionInnerContainer();
    positionScroller();
    resizeThumbView();
    positionToolbar();
    updateScrollSize();
    updateCaption();
    resizeImageViewsWithRect(m_scroller->frame());
    layoutButtons();
    arrangeThumbs();
    moveScrollerToCurrentIndexWithAnimation(false);
}

void PixoraViewController::positionInnerContainer() {
    const ui::Rect b = m_container->bounds();
    m_innerContainer->setFrame({0, 0, b.width(), b.height()});
}

void PixoraViewController::positionScroller() {
    const ui::Rect b = m_innerContainer->bounds();
    m_scroller->setFrame({0, 0, b.width(), b.height()});
}

void PixoraViewController::resizeThumbView() {
    // The grid sits below the navigation bar, which lies outside this view.
    const ui::Rect b = m_container->bounds();
    m_thumbsView->setFrame({0, 0, b.width(), b.height()});
}

void PixoraViewController::positionToolbar() {
    const ui::Rect s = m_scroller->frame();
    // The toolbar's bottom edge sits at the bottom of the scroller.
    m_toolbar->setFrame({0, s.height() - kToolbarHeight, s.width(), kToolbarHeight});
}

void PixoraViewController::updateScrollSize() {
    const ui::Rect s = m_scroller->frame();
    // The content holds one scroller width per page: 5 pages at 320 give 1600.
    m_scroller->setContentSize({s.width() * double(m_photoViews.size()), s.height()});
}

void PixoraViewController::resizeImageViewsWithRect(const ui::Rect& rect) {
    double x = 0;
    for (auto& page : m_photoViews) {
        // Pages sit side by side, each one scroller width further along.
        page->setPhotoFrame({x, 0, rect.width(), rect.height()});
        x += rect.width();
    }
}

void PixoraViewController::layoutButtons() {
    if (m_barItems.empty()) return;
    // Each item gets toolbar width / item count minus half the arrow width, rounded: 320/5 - 30/2
    // = 49. Negative widths become 0.
    const double w = std::round(m_toolbar->bounds().width() / double(m_barItems.size()) - m_prevNextButtonSize / 2);
    std::vector<ui::BarButtonItem> items = m_toolbar->items();
    bool changed = false;
    for (auto& item : items) {
        if (item.width != std::max(0.0, w)) changed = true;
        item.width = std::max(0.0, w);
    }
    m_barItems = items;
    // Setting the items makes their views anew: only when the widths changed, so that a button
    // being pressed stays.
    if (changed) m_toolbar->setItems(items, false);
    m_toolbar->layoutIfNeeded();
}

void PixoraViewController::arrangeThumbs() {
    const double gridWidth = m_thumbsView->bounds().width();
    double x = 0, y = 0;
    for (auto& tile : m_photoThumbnailViews) {
        tile->setBackgroundColor(ui::Color{0.5, 0.5, 0.5, 1});
        // Tiles advance by size plus spacing and wrap to a new row when the next one would cross
        // the grid width minus one spacing.
        tile->setPhotoFrame({x, y, kThumbSize, kThumbSize});
        x += kThumbSize + kThumbSpacing;
        if (x + kThumbSize + kThumbSpacing > gridWidth - kThumbSpacing) {
            x = 0;
            y += kThumbSize + kThumbSpacing;
        }
    }
    // The height covers the last row's top plus one tile and one spacing; an empty grid still gets
    // one row's height.
    m_thumbsView->setContentSize({gridWidth - 2 * kThumbSpacing, y + kThumbSize + kThumbSpacing});
}

void PixoraViewController::moveScrollerToCurrentIndexWithAnimation(bool animated) {
    const ui::Rect s = m_scroller->frame();
    // An index of -1 scrolls to the first page.
    const int index = std::max(0, m_currentIndex);
    m_scroller->scrollRectToVisible({std::floor(s.width() * index), 0, s.width(), s.height()}, animated);
    // The flag is set only for animated moves and is cleared when that animation ends.
    m_isScrolling = animated;
}

// ---- Labels and buttons ----

void PixoraViewController::updateTitle() {
    char text[48];
    // An index of -1 shows "0 of n".
    std::snprintf(text, sizeof text, "%i of %i", m_currentIndex + 1, photoCount());
    setTitle(text);
}

void PixoraViewController::setBarItemEnabled(int item, bool on) {
    // Updates both the stored items and the toolbar's own copy; out-of-range items are skipped.
    if (item < int(m_barItems.size())) m_barItems[size_t(item)].enabled = on;
    if (m_toolbar && item < int(m_toolbar->items().size())) m_toolbar->setItemEnabled(item, on);
}

void PixoraViewController::updateButtons() {
    const int n = photoCount();
    setBarItemEnabled(kPrevItem, m_currentIndex > 0);
    // Next is enabled everywhere except on the last photo.
    setBarItemEnabled(kNextItem, m_currentIndex >= 0 && m_currentIndex < n - 1);
}

void PixoraViewController::updateCaption() {
    auto s = source();
    // Without a source or a current photo, the caption strip is left as it was.
    if (!s || photoCount() <= 0 || m_currentIndex < 0) return;
    auto caption = s->photoGalleryCaptionForPhotoAtIndex(*this, unsigned(m_currentIndex));
    if (!caption || caption->empty()) {
        m_captionContainer->setHidden(true);
        return;
    }
    const double w = m_container->bounds().width() - 6;
    m_caption->setText(*caption);
    const ui::Size one = m_caption->sizeThatFits({1e6, 1e6});
    // Lines are the one-line width over the available width, rounded up: 700 over 314 gives 3.
    const int lines = std::max(1, int(std::ceil(one.width / std::max(1.0, w))));
    const double h = std::floor((one.height + 3) * lines);
    m_caption->setNumberOfLines(lines);
    m_caption->setFrame({3, 3, w, h});
    // The strip sits just above the toolbar, at a negative y in toolbar coordinates, with 3-point
    // margins around the label.
    m_captionContainer->setFrame({0, -6 - h, m_container->bounds().width(), h + 6});
    m_captionContainer->setHidden(false);
}
