// Connects the GUI library to the headless core: after install () every engine builds its own
// look-and-feel manager (unless the standalone application shares one), every processor opens
// the product's editor and, in the plug-ins, long work shows a progress window. The plug-in
// factory calls it before it builds the processor.
#pragma once

namespace LoudnessGuiLibrary
{
void install() noexcept;
}
