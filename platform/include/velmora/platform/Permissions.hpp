/*
 * Reads and requests the microphone and speech-recognition permissions; a read returns at once,
 * while a request answers later through its callback.
 */
#pragma once

#include <functional>

namespace velmora::platform {

enum class RecordPermission { undetermined, denied, granted };
enum class SpeechAuthorization { notDetermined, denied, restricted, authorized };

class Permissions {
public:
    virtual ~Permissions() = default;
    virtual RecordPermission recordPermission() const = 0;
    // The answer carries only granted or not; recordPermission gives the fuller state.
    virtual void requestRecordPermission(std::function<void(bool granted)> answer) = 0;
    virtual SpeechAuthorization speechAuthorizationStatus() const = 0;
    virtual void requestSpeechAuthorization(std::function<void(SpeechAuthorization)> answer) = 0;
};

}  // namespace velmora::platform
