// What the measuring core knows of the GUI's look-and-feel manager: the theme-colour calls the
// engine makes, and a process-wide factory that the GUI library fills. Without the GUI library
// (headless tools and tests) the factory makes nothing and the engine owns no manager.
#pragma once

#include <memory>

class PluginParams;
class PluginLookAndFeelManager;

class PluginLookAndFeelHandle
{
public:
    virtual ~PluginLookAndFeelHandle() = default;

    /** Base colours from the theme parameters (floats sourceR .. outputB), then updateColours.
        Callable from any thread, the audio thread included. */
    virtual void setColoursFromParameters (const PluginParams& params, bool preferDark) = 0;
    /** Effective colours for the "preferDark" choice. Callable from any thread. */
    virtual void updateColours (bool preferDark) = 0;

    /** The manager behind this handle, for the GUI's interface pointer. */
    virtual PluginLookAndFeelManager* getManager() noexcept = 0;
};

namespace PluginLookAndFeelFactory
{
using CreateFunction = std::unique_ptr<PluginLookAndFeelHandle> (*)();

/** Sets the function that builds an engine's own manager (null: none is built). */
void install (CreateFunction create) noexcept;
/** A new manager from the installed function; null when none is installed. */
std::unique_ptr<PluginLookAndFeelHandle> create();

/** The standalone application's manager: engines built while it is registered use it instead
    of building their own. Unregistering only clears the entry when it still names `manager`. */
void registerShared (PluginLookAndFeelHandle* manager) noexcept;
void unregisterShared (PluginLookAndFeelHandle* manager) noexcept;
PluginLookAndFeelHandle* getShared() noexcept;
} // namespace PluginLookAndFeelFactory
