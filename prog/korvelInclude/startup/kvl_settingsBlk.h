// The program's two global settings blocks, reached through getters that
// start-up installs (scripts and the localization read the settings block
// through get_settings_blk). Null until init_settings_blk_getters ran, never
// null afterwards.
#pragma once

class DataBlock;

extern DataBlock *(*get_settings_blk)();
extern DataBlock *(*get_game_params_blk)();

// Installs both getters, once per process (later calls do nothing), and
// arranges release_settings_blk_getters for the process exit.
void init_settings_blk_getters();
// Empties both blocks and frees the shared name maps and dictionaries of
// arkfs DataBlocks that nothing uses any more. The getters stay installed
// (on empty blocks), as exit-time code may still ask them.
void release_settings_blk_getters();
