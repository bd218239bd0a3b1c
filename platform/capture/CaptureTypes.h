// Names and values of the capture platform: media types, authorisation, device positions, torch
// modes, video orientations and gravities, metadata types, and the capture error domain.
#pragma once

namespace platform::capture {

inline constexpr const char* AVMediaTypeVideo = "vide";

enum class AuthorizationStatus : long { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

enum class CaptureDevicePosition : long { Unspecified = 0, Back = 1, Front = 2 };

enum class TorchMode : long { Off = 0, On = 1, Auto = 2 };

enum class VideoOrientation : long { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

inline constexpr const char* AVLayerVideoGravityResize = "AVLayerVideoGravityResize";
inline constexpr const char* AVLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
inline constexpr const char* AVLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";

inline constexpr const char* AVMetadataObjectTypeQRCode = "org.iso.QRCode";

// Errors of the capture platform (camera sources that cannot be opened, a refused lock).
inline constexpr const char* AVFoundationErrorDomain = "AVFoundationErrorDomain";
inline constexpr long AVErrorDeviceNotConnected = -11814;
inline constexpr long AVErrorDeviceLockedForConfigurationByAnotherProcess = -11817;

}  // namespace platform::capture
