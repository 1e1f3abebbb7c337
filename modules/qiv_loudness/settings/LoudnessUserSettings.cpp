/*
 * Holds the process-wide record and its mutex as function statics built on first use; each Access
 * locks the mutex and points at the record.
 */
#include <qiv_loudness/settings/LoudnessUserSettings.h>

namespace
{
std::mutex& userSettingsMutex()
{
    static std::mutex mutex;
    return mutex;
}

LoudnessUserSettings& userSettingsRecord()
{
    static LoudnessUserSettings record;
    return record;
}
} // namespace

LoudnessUserSettings::Access::Access()
    : lock (userSettingsMutex()), record (&userSettingsRecord())
{
}
