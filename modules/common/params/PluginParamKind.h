// The three kinds of parameter, as the code numbers them.
#pragma once

/** Kind codes of the host bridge, the reset's exclusion predicate, the state block and the
    preset readers: int first. */
enum PluginParamKind : int
{
    kindInt = 0,
    kindFloat = 1,
    kindBool = 2
};

/** Kind codes of the record of the parameter touched last: 0 for none, then float first. */
enum PluginParamSelectionKind : int
{
    selectionNone = 0,
    selectionFloat = 1,
    selectionInt = 2,
    selectionBool = 3
};
