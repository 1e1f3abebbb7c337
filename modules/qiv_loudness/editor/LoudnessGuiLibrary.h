// Connects the GUI library to the headless core: after install () every engine builds its own
// look-and-feel manager (unless the standalone application shares one) and every processor
// opens the product's editor. The plug-in factory calls it before it builds the processor.
#pragma once

namespace LoudnessGuiLibrary
{
void install() noexcept;
}
