#!/usr/bin/env bash
# The layering check refuses an include against the folder order, one of an internal SDK header
# (the kinds' factories and the runtime's parts among them, even when the list of the facade's
# headers names them), a screen's call of a registry (the facade's or another), a screen's call of a
# store's class operation and a camera kind's include of the recorders' protocol, and accepts a tree
# that keeps to all five. Each case is a small tree of its own.
set -uo pipefail
check=${1:?usage: check_layers_refuses.sh path/to/check_layers}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
# The project's own list of the headers screen code may include of the SDK.
project_list="$(cd "$(dirname "$check")/.." && pwd)/sdk/facade_headers.txt"
# case: folder, file, include line, expected status (0 accepted, 1 refused), and "project" when the
# tree takes the project's list instead of one that holds only the facade's header ("project+PATH":
# the project's list with PATH added to it)
cases=(
  "base|base/Helper.cpp|#include \"cloud/Account.h\"|1"
  "cloud|cloud/Account.cpp|#include \"devices/DevListView.h\"|1"
  "cloud|cloud/Account.cpp|#include \"liveview/Player4View.h\"|1"
  "devices|devices/Tree.cpp|#include \"liveview/Player4View.h\"|1"
  "playback|playback/Search.cpp|#include \"devices/DevListView.h\"|1"
  "liveview|liveview/Player.cpp|#include \"app/shell/AppDelegate.h\"|1"
  "devices|devices/Tree.cpp|#include \"sdk/device/DeviceRegistry.h\"|1"
  "devices|devices/Tree.cpp|#include \"cloud/Account.h\"|0"
  "liveview|liveview/Player.cpp|#include \"devices/ChannelTree.h\"|0"
  "app|app/shell/AppContext.cpp|#include \"liveview/Player4View.h\"|0"
  "base|base/Helper.cpp|#include \"base/stores/StoreDb.h\"|0"
  # The log's switch and the recordings folder are the facade's to answer: their SDK headers are
  # internal ones.
  "app|app/shell/main.cpp|#include \"sdk/base/Log.h\"|1|project"
  "playback|playback/medialib/RecordManager.cpp|#include \"sdk/base/RecordFolder.h\"|1|project"
  "base|base/stores/RecordingFiles.cpp|#include \"sdk/base/RecordFolder.h\"|1|project"
  "app|app/shell/main.cpp|#include \"sdk/device/facade/qxkry.h\"|0|project"
  "devices|devices/Tree.cpp|#include \"sdk/protocol/DeviceInfo.h\"|0|project"
  # The kinds' table is the facade's, their factories the registry's: a screen reads the names,
  # forms and capabilities through the facade's header (the table comes with it, and is not
  # included on its own), and makes no device. The composition root constructs the facade on its
  # settings and never sees the runtime's parts. A list that names one of those headers is refused
  # itself, whatever includes it.
  "devices|devices/DeviceFormScreen.h|#include \"sdk/kinds/KindTable.h\"|1|project"
  "app|app/shell/AppContext.cpp|#include \"sdk/device/facade/SdkRuntimeFactory.h\"|1|project"
  "devices|devices/DeviceFormScreen.h|#include \"sdk/kinds/Kinds.h\"|1|project"
  "liveview|liveview/PlayerController.cpp|#include \"../sdk/kinds/rtsp/Descriptor.h\"|1|project"
  "app|app/shell/AppContext.cpp|#include \"sdk/device/facade/SdkRuntime.h\"|1|project"
  "devices|devices/ChannelTree.cpp|#include \"sdk/kinds/Kinds.h\"|1|project+sdk/kinds/Kinds.h"
  "app|app/shell/AppContext.cpp|#include \"sdk/device/facade/SdkRuntime.h\"|1|project+sdk/device/facade/SdkRuntime.h"
  "playback|playback/FilePlayerView.cpp|#include \"sdk/kinds/KindTable.h\"|1|project+sdk/kinds/onvif/Descriptor.h"
  # Screens are handed the facade and the session service; only the composition root fetches them.
  "liveview|liveview/Player.cpp|qxkry* k = qxkry::sharedInstance();|1"
  "cloud|cloud/Clip.h|    m_qxkry = qxkry :: sharedInstance();|1"
  "base|base/Sessions.cpp|auto s = app::DeviceSessions::make(app::DeviceSessionsTestKey::key(), k);|1"
  "devices|devices/Tree.cpp|qxkry* k = m_sessions->facade(); // not qxkry::sharedInstance()|0"
  "app|app/shell/AppContext.cpp|qxkry* k = qxkry::sharedInstance();|0"
  # Nor any other registry: the screen directory, the live screens' services, the work for the
  # program's end, the photo album, the audio session; a definition is no call, and the registries
  # still left are named in the check.
  "devices|devices/Home.cpp|auto& d = ScreenDirectory::shared();|1"
  "liveview|liveview/Grid.cpp|make(4, live::Services::shared());|1"
  "playback|playback/Clip.cpp|  BackgroundExit :: shared ( ).addTask(task);|1"
  "liveview|liveview/Actions.cpp|auto r = svc::PhotoAlbum::shared().saveImage(p); auto& a = audio::AudioSession::shared();|1"
  "cloud|cloud/Account.cpp|auto& s = CloudAccountStore::sharedInstance();|1"
  # The cloud account is handed over too: neither its list state from a registry nor a request of
  # its client called on the class; the client's plain helpers and its own definitions are no such
  # call.
  "cloud|cloud/EventCenter.cpp|if (CloudListState::sharedInstance().isP2PListNew() == 2) {}|1"
  "devices|devices/Options.cpp|int r = WebRESTData::deleteDeviceWithToken(token, sn);|1"
  "cloud|cloud/Forms.cpp|  WebRESTData :: loginWithUsername (u, p, &t);|1"
  "devices|devices/Options.cpp|int r = m_account->rest().deleteDeviceWithToken(token, sn);|0"
  "cloud|cloud/AccountUi.cpp|bool b = !WebRESTData::baseAddress().empty(); WebRESTData::Text t;|0"
  "cloud|cloud/WebRESTData.cpp|int WebRESTData::deleteDeviceWithToken(const Text& t, const Text& s) const {|0"
  "app|app/shell/AppContext.cpp|WebRESTData::loginWithUsername(u, p, &t);|0"
  "base|base/BackgroundExit.cpp|BackgroundExit& BackgroundExit::shared() {|0"
  # The stores' locks belong to the stores: a lock taken from a registry is refused, the store's
  # own is not.
  "base|base/stores/Store.cpp|std::lock_guard<SqliteLock> g(SqliteLock::sharedInstance());|1"
  "devices|devices/Home.cpp|std::lock_guard g(AppInfoSqliteLock :: sharedInstance ());|1"
  "base|base/stores/Store.cpp|std::lock_guard g(AppInfoSqlite::lock()); std::lock_guard h(store.lock());|0"
  # So does the platform's application object: the screens use the one they are handed.
  "liveview|liveview/Screen.cpp|ui::Application::shared().setIdleTimerDisabled(true);|1"
  "playback|playback/Gallery.cpp|  m_style(Application :: shared ().statusBarStyle()) {|1"
  "liveview|liveview/Screen.cpp|if (auto* a = m_services.facilities.application) a->setIdleTimerDisabled(true);|0"
  "app|app/shell/AppDelegate.cpp|ui::Application::shared().setStatusBarHidden(false);|0"
  "devices|devices/Home.cpp|int x = 0; // not ScreenDirectory::shared()|0"
  "app|app/shell/AppDelegate.cpp|BackgroundExit::shared().runTasks();|0"
  # The stores' records are the device catalogue's: a screen folder calling a store's class
  # operation is refused (with spaces, on either list, through stores::, the settings' store); the
  # stores themselves, the catalogue, a constant or type of a store and a comment are not.
  "devices|devices/Home.cpp|std::lock_guard g(DeviceInfoSqlite::lock()); auto l = DeviceInfoSqlite::getDeviceInfoList();|1"
  "cloud|cloud/Filter.cpp|auto s = P2PDeviceInfoSqlite :: getP2PDeviceList ();|1"
  "app|app/shell/AppDelegate.cpp|AppInfoSqlite::modify([](AppInfo& i) { i.p2p_apitoken.clear(); });|1"
  "liveview|liveview/Actions.cpp|FavoritesSqlite::addChnToFavoriteGroup(1, d, c); HistoryInfoSqlite::addHistoryInfo(h);|1"
  "playback|playback/Picker.cpp|auto& store = stores::deviceListStore(online);|1"
  "base|base/Sessions.cpp|std::lock_guard g(stores::DeviceListStore::lock());|1"
  "liveview|liveview/Remote.cpp|bool v = SetInfoSqlite::getItem().remote != 0;|1"
  "devices|devices/Home.cpp|auto l = m_catalogue->devices(base::DeviceListKind::Local); // not DeviceInfoSqlite::getDeviceInfoList()|0"
  "devices|devices/Form.cpp|if (w == AppInfoSqlite::TokenWrite::Written) f(stores::LocalDeviceList::kFile);|0"
  "base|base/stores/Favorites.cpp|bool FavoritesSqlite::deleteChnToFavoriteGroup(int row) { return DeviceInfoSqlite::getItem(row).ok(); }|0"
  "base|base/DeviceCatalogue.cpp|return AppInfoSqlite::getItem();|0"
  # Camera kinds keep off the recorders' protocol; the recorders' own kind and the neutral model
  # are theirs to use.
  "sdk|sdk/camera/OnvifPlayback.h|#include \"sdk/protocol/DirInfo.h\"|1"
  "sdk|sdk/camera/OnvifCamera.cpp|  # include <sdk/protocol/channel/ControlRules.h>|1"
  "sdk|sdk/kinds/onvif/Descriptor.cpp|#include \"../../protocol/DeviceInfo.h\"|1"
  "sdk|sdk/kinds/mjpeg/MjpegCamera.cpp|#include \"sdk/protocol/media/AVMediaChannel.h\"|1"
  "sdk|sdk/kinds/recorder/Descriptor.cpp|#include \"sdk/protocol/DeviceInfo.h\"|0"
  "sdk|sdk/camera/OnvifPlayback.h|#include \"sdk/model/RecordedFile.h\"|0"
)
for c in "${cases[@]}"; do
  IFS='|' read -r folder file line want list <<<"$c"
  root="$work/$RANDOM$RANDOM"
  mkdir -p "$root/sdk" "$root/$(dirname "$file")"
  if [[ ${list:-} == project* ]]; then
    cp "$project_list" "$root/sdk/facade_headers.txt"
    [[ $list == project+* ]] && echo "${list#project+}" >>"$root/sdk/facade_headers.txt"
  else echo "sdk/device/facade/qxkry.h" >"$root/sdk/facade_headers.txt"; fi
  printf '%s\nint x;\n' "$line" >"$root/$file"
  "$check" "$root" >/dev/null 2>&1
  got=$?
  if [[ $got -ne $want ]]; then
    echo "FAIL: $file with '$line': status $got, expected $want" >&2
    fails=1
  fi
done
[[ $fails -eq 0 ]] && echo "check_layers: every case as expected"
exit $fails
