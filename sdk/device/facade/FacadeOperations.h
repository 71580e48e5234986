// The device operations of the facade, one row each, in one place: qxkry.h and DevManager.h
// declare them from these rows, and qxkry.cpp and DevManager.cpp generate their forwarding. No
// include guard: an includer defines both row macros first and undefines them after.
//
// KRY_REGISTRY_OP(Ret, name, params, args)
//   The facade hands the call to the registry (DevManager), which does the work itself.
// KRY_DEVICE_OP(kind, Ret, name, params, args, call)
//   The facade hands the call to the registry, and the registry to the device object of the devID
//   as `call`, made on the device itself or on one of its capabilities, Cap(name) (Device.h): a
//   device without that capability answers as its empty interface does (Capabilities.h).
//   kind: Int, the answer of the first object of the devID (the registry's
//   "none" code when there is none); Each, void, sent to every object of the devID; First, void,
//   sent to the first object only (the record stops).
//
// Codes: -100 none (no such device, or a released facade), other negative values the operation's
// own failures; a released facade answers false, nothing or 0 where the type is not int.

// ---- devmanager_: connections, live video, PTZ, keypad, alarms ----
// Connection id of the channel's live connection; 0 when it has none.
KRY_REGISTRY_OP(int, devmanager_get_videoID_fromDevID, (int devID, int chnNum), (devID, chnNum))
// Link states: 3 idle, 0 connecting, 1 connected, 2 closed or failed.
KRY_REGISTRY_OP(int, devmanager_isConnectMainToDevice, (int devID), (devID))
KRY_REGISTRY_OP(int, devmanager_isConnectSubToDevice, (int devID), (devID))
KRY_REGISTRY_OP(int, devmanager_isConnectVideoToDevice, (int devID, int chnNum), (devID, chnNum))
// Whether the channel's link reads closed because its stream ended by itself while the device still
// answers (a camera's server at the end of the file it loops): the stream restarts when asked for
// again. False for a recorder.
KRY_REGISTRY_OP(bool, devmanager_isStreamEndedOnDevice, (int devID, int chnNum), (devID, chnNum))
KRY_REGISTRY_OP(bool, devmanager_get_main_isProxy, (int devID), (devID))
KRY_REGISTRY_OP(bool, devmanager_get_sub_isProxy, (int devID), (devID))
KRY_REGISTRY_OP(bool, devmanager_get_video_isProxy, (int devID, int videoNum), (devID, videoNum))
KRY_REGISTRY_OP(bool, zeroVideo_get_zeroVideo_devType, (int devID), (devID))
// The channel count, or a code.
KRY_REGISTRY_OP(int, devmanager_loginToDevice_devID, (int devID), (devID))
KRY_REGISTRY_OP(bool, devmanager_setDevice_devID, (int devID, int chnNum), (devID, chnNum))
KRY_REGISTRY_OP(void, devmanager_logoutFromDevice_devID, (int devID), (devID))
KRY_REGISTRY_OP(int, devmanager_checkUserLimitFromDevice_devID, (int devID), (devID))
// The connection id, or a code.
KRY_REGISTRY_OP(int, devmanager_connectVideoToDevice_devID, (int devID, int videoNum), (devID, videoNum))
KRY_REGISTRY_OP(void, devmanager_disconnectVideoFromDevice_devID, (int devID, int videoNum), (devID, videoNum))
// isSubStream: 0 main stream, 1 extra stream. Waits for the first frame. When the channel's
// connection has carried a stream before (playing, or stopped just now), frames of it may still
// arrive and prove nothing: a heartbeat must be answered after the request first (else -12), and
// only frames from then on count.
KRY_DEVICE_OP(Int, int, devmanager_requestVideoFromDevice_devID, (int devID, int videoNum, int isSubStream),
              (devID, videoNum, isSubStream), requestVideoFromDevice_videoNum(videoNum, isSubStream))
KRY_DEVICE_OP(Int, int, devmanager_stopVideoFromDevice_devID, (int devID, int videoNum, int isSubStream),
              (devID, videoNum, isSubStream), stopVideoFromDevice_videoNum(videoNum, isSubStream))
KRY_DEVICE_OP(Int, int, devmanager_stopAllVideoFromDevice_devID, (int devID), (devID), stopAllVideoFromDevice())
KRY_REGISTRY_OP(uint64_t, devmanager_getVideoDataFlow_devID, (int devID), (devID))
KRY_DEVICE_OP(Int, int, devmanager_startRecord_devID, (int devID, int videoNum), (devID, videoNum),
              Cap(localRecording).startRecord_videoNum(videoNum))
KRY_DEVICE_OP(First, void, devmanager_stopRecord_devID, (int devID, int videoNum), (devID, videoNum),
              Cap(localRecording).stopRecord_videoNum(videoNum))
KRY_REGISTRY_OP(int, devmanager_openAlarmToDevice_devID, (int devID, int videoNum, int alarmType),
              (devID, videoNum, alarmType))
KRY_REGISTRY_OP(int, devmanager_closeAlarmToDevice_devID, (int devID, int videoNum, int alarmType),
              (devID, videoNum, alarmType))
KRY_DEVICE_OP(Int, int, devmanager_ptzControl_devID, (int devID, int videoNum, int ctrType),
              (devID, videoNum, ctrType), Cap(ptz).ptzControl_videoNum(videoNum, ctrType))
KRY_DEVICE_OP(Int, int, devmanager_setPreset_devID, (int devID, int videoNum, int presetPoint),
              (devID, videoNum, presetPoint),
              Cap(ptz).advancedPTZControl_videoNum(videoNum, control::kPtzSetPreset, presetPoint))
KRY_DEVICE_OP(Int, int, devmanager_callPreset_devID, (int devID, int videoNum, int presetPoint),
              (devID, videoNum, presetPoint),
              Cap(ptz).advancedPTZControl_videoNum(videoNum, control::kPtzCallPreset, presetPoint))
KRY_DEVICE_OP(Int, int, devmanager_callCruise_devID, (int devID, int videoNum, int cruiseValue),
              (devID, videoNum, cruiseValue),
              Cap(ptz).advancedPTZControl_videoNum(videoNum, control::kPtzCallCruise, cruiseValue))
KRY_DEVICE_OP(Int, int, devmanager_stopCruise_devID, (int devID, int videoNum, int cruiseValue),
              (devID, videoNum, cruiseValue),
              Cap(ptz).advancedPTZControl_videoNum(videoNum, control::kPtzStopCruise, cruiseValue))
KRY_DEVICE_OP(Int, int, devmanager_callPattern_devID, (int devID, int videoNum, int patternValue),
              (devID, videoNum, patternValue),
              Cap(ptz).advancedPTZControl_videoNum(videoNum, control::kPtzCallPattern, patternValue))
KRY_DEVICE_OP(Int, int, devmanager_stopPattern_devID, (int devID, int videoNum, int patternValue),
              (devID, videoNum, patternValue),
              Cap(ptz).advancedPTZControl_videoNum(videoNum, control::kPtzStopPattern, patternValue))
// The channel's home position (a recorder: its preset 1).
KRY_DEVICE_OP(Int, int, devmanager_gotoHomePosition_devID, (int devID, int videoNum), (devID, videoNum),
              Cap(ptz).advancedPTZControl_videoNum(videoNum, kry::kPtzGoHome, 0))
KRY_DEVICE_OP(Int, int, devmanager_remoteKeyboard_devID, (int devID, int button), (devID, button),
              Cap(mosaic).remoteKeyboard_button(button))
KRY_REGISTRY_OP(int, devmanager_connectSubToDevice_devID, (int devID), (devID))
KRY_DEVICE_OP(Each, void, devmanager_disconnectSubFromDevice_devID, (int devID), (devID), Cap(links).disconnectSubFromDevice())

// ---- playback_: recorded files on the device ----
// The files arrive through didReceivedVideoFileResult before the call returns.
KRY_REGISTRY_OP(int, playback_searchVideoFile_devID, (int devID, int videoNum, time_t startTime, time_t endTime),
              (devID, videoNum, startTime, endTime))
KRY_REGISTRY_OP(int, playback_searchDownloadVideoFile_devID,
              (int devID, int videoNum, time_t startTime, time_t endTime), (devID, videoNum, startTime, endTime))
KRY_DEVICE_OP(Int, int, playback_requestVideoFile_devID, (int devID, int videoNum, const DirInfo& fileInfo),
              (devID, videoNum, fileInfo), Cap(recordings).requestVideoFile_videoNum(videoNum, fileInfo))
KRY_DEVICE_OP(Int, int, playback_requestDownloadVideoFile_devID, (int devID, int videoNum, const DirInfo& fileInfo),
              (devID, videoNum, fileInfo), Cap(recordings).requestDownloadVideoFile_videoNum(videoNum, fileInfo))
KRY_DEVICE_OP(Int, int, playback_stopVideoFile_devID, (int devID, int videoNum), (devID, videoNum),
              Cap(recordings).stopVideoFile_videoNum(videoNum))
KRY_DEVICE_OP(Int, int, playback_stopVideoFileDown_devID, (int devID, int videoNum), (devID, videoNum),
              Cap(recordings).stopVideoFileDown_videoNum(videoNum))
KRY_DEVICE_OP(Each, void, playback_pauseVideoFile_devID, (int devID), (devID), Cap(recordings).pauseVideoFile())
KRY_DEVICE_OP(Each, void, playback_continueVideoFile_devID, (int devID), (devID), Cap(recordings).continueVideoFile())
KRY_DEVICE_OP(Each, void, playback_quickPlayVideoFile_devID, (int devID), (devID), Cap(recordings).quickPlayVideoFile())
KRY_DEVICE_OP(Each, void, playback_slowPlayVideoFile_devID, (int devID), (devID), Cap(recordings).slowPlayVideoFile())
// Seek to a position 0..1 of the playing file.
KRY_DEVICE_OP(Each, void, playback_playVideoFile_devID,
              (int devID, int videoNum, const DirInfo& fileInfo, double percent), (devID, videoNum, fileInfo, percent),
              Cap(recordings).playVideoFile_videoNum(videoNum, fileInfo, percent))
KRY_DEVICE_OP(Int, int, playback_startRecord_devID, (int devID), (devID), Cap(recordings).startFileRecord())
KRY_DEVICE_OP(First, void, playback_stopRecord_devID, (int devID), (devID), Cap(recordings).stopFileRecord())
KRY_DEVICE_OP(Int, int, playback_startDownRecord_devID, (int devID), (devID), Cap(recordings).startDownRecord())
KRY_DEVICE_OP(First, void, playback_stopDownRecord_devID, (int devID), (devID), Cap(recordings).stopDownRecord())

// ---- zeroVideo_: the device-composed mosaic ----
KRY_DEVICE_OP(Int, int, zeroVideo_requestZeroVideo_devID, (int devID, int param1, int param2),
              (devID, param1, param2), Cap(mosaic).requestZeroVideo_param1(param1, param2))
KRY_DEVICE_OP(Int, int, zeroVideo_stopZeroVideo_devID, (int devID), (devID), Cap(mosaic).stopZeroVideo())
KRY_DEVICE_OP(Int, int, zeroVideo_startRecord_devID, (int devID), (devID), Cap(mosaic).startZeroRecord())
KRY_DEVICE_OP(First, void, zeroVideo_stopRecord_devID, (int devID), (devID), Cap(mosaic).stopZeroRecord())

// ---- voiceTalk_ ----
KRY_DEVICE_OP(Int, int, voiceTalk_requestVoiceTalk_devID, (int devID), (devID), Cap(talk).requestVoiceTalk())
KRY_DEVICE_OP(Int, int, voiceTalk_stopVoiceTalk_devID, (int devID), (devID), Cap(talk).stopVoiceTalk())
// One block of 16-bit PCM at 8000 Hz mono (640 bytes).
KRY_DEVICE_OP(Int, int, voiceTalk_sendVoiceTalk_devID, (int devID, const uint8_t* data, int len), (devID, data, len),
              Cap(talk).sendVoiceTalkData(data, len))

// ---- deviceSetting_: answers through the devconfig listener before the call returns ----
KRY_DEVICE_OP(Int, int, deviceSetting_searchDeviceVersionFromDevice_devID, (int devID), (devID),
              Cap(configuration).searchDeviceVersionFromDevice())
KRY_DEVICE_OP(Int, int, deviceSetting_searchSystemAttributeFromDevice_devID, (int devID), (devID),
              Cap(configuration).searchSystemAttributeFromDevice())
KRY_DEVICE_OP(Int, int, deviceSetting_searchDeviceAbilityFromDevice_devID, (int devID), (devID),
              Cap(configuration).searchDeviceAbilityFromDevice())
KRY_DEVICE_OP(Int, int, deviceSetting_searchCaptureConfigFromDevice_devID, (int devID), (devID),
              Cap(configuration).searchCaptureConfigFromDevice())
KRY_DEVICE_OP(Int, int, deviceSetting_updateCaptureConfigFromDevice_devID, (int devID, DeviceBaseConfig audioEnable),
              (devID, audioEnable), Cap(configuration).updateCaptureConfigFromDevice_audioEnable(audioEnable))
KRY_DEVICE_OP(Int, int, deviceSetting_searchMobilePushConfigFromDevice_devID, (int devID), (devID),
              Cap(configuration).searchMobilePushConfigFromDevice())
KRY_DEVICE_OP(Int, int, deviceSetting_updateMobilePushConfigFromDevice_devID, (int devID, bool enable),
              (devID, enable), Cap(configuration).updateMobilePushConfigFromDevice_enable(enable))
KRY_DEVICE_OP(Int, int, deviceSetting_searchMotionEventConfigFromDevice_devID, (int devID), (devID),
              Cap(configuration).searchMotionEventConfigFromDevice())
KRY_DEVICE_OP(Int, int, deviceSetting_updateMotionEventConfigFromDevice_devID, (int devID, EventPushEnable config),
              (devID, config), Cap(configuration).updateMotionEventConfigFromDevice_config(config))
KRY_DEVICE_OP(Int, int, deviceSetting_searchLostEventConfigFromDevice_devID, (int devID), (devID),
              Cap(configuration).searchLostEventConfigFromDevice())
KRY_DEVICE_OP(Int, int, deviceSetting_updateLostEventConfigFromDevice_devID, (int devID, EventPushEnable config),
              (devID, config), Cap(configuration).updateLostEventConfigFromDevice_config(config))
KRY_DEVICE_OP(Int, int, deviceSetting_searchOcclusionEventConfigFromDevice_devID, (int devID), (devID),
              Cap(configuration).searchOcclusionEventConfigFromDevice())
KRY_DEVICE_OP(Int, int, deviceSetting_updateOcclusionEventConfigFromDevice_devID,
              (int devID, EventPushEnable config), (devID, config), Cap(configuration).updateOcclusionEventConfigFromDevice_config(config))
KRY_DEVICE_OP(Int, int, deviceSetting_searchLocalEventConfigFromDevice_devID, (int devID), (devID),
              Cap(configuration).searchLocalEventConfigFromDevice())
KRY_DEVICE_OP(Int, int, deviceSetting_updateLocalEventConfigFromDevice_devID, (int devID, EventPushEnable config),
              (devID, config), Cap(configuration).updateLocalEventConfigFromDevice_config(config))
KRY_DEVICE_OP(Int, int, deviceSetting_searchCloudStorageConfigFromDevice_devID, (int devID), (devID),
              Cap(configuration).searchCloudStorageConfigFromDevice())
KRY_DEVICE_OP(Int, int, deviceSetting_updateCloudStorageConfigFromDevice_devID,
              (int devID, CloudStorageConfig config), (devID, config), Cap(configuration).updateCloudStorageConfigFromDevice_config(config))
// What a standard camera says of itself (an ONVIF camera: its name, maker, model, firmware, its
// profiles and how far its clock is from ours), asked of the camera now: 1 with `details` filled,
// -45 for a device that doesn't describe itself, or the camera's code (-3 unreachable, -21 refused).
KRY_DEVICE_OP(Int, int, deviceSetting_cameraDetails_devID, (int devID, CameraDetails& details), (devID, details),
              Cap(configuration).cameraDetails(details))
// Six signed bytes (year as years since 2000); no answer is awaited. An ONVIF camera's clock is set
// (the date taken as this computer's local time) and the answer awaited: 1, or the camera's code.
KRY_DEVICE_OP(Int, int, deviceSetting_updateDeviceDate_devID,
              (int devID, int year, int month, int day, int hour, int minute, int second),
              (devID, year, month, day, hour, minute, second),
              Cap(configuration).updateDeviceDate_year(year, month, day, hour, minute, second))
