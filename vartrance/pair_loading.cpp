/*
 * Hands pair-list building to the interferogram chain in its Vartrance mode.
 */
#include "vartrance/pair_loading.h"

#include "interferogram/pair_list.h"

void load_intf_pairs(ExternalUI* ui) { build_intf_list(ui, PairListUse::Vartrance); }
