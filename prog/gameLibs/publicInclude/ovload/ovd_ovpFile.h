// What a program does with a package description file besides handing it
// to a project: stores one it fetched, checks the maker's signature, and
// reads the archives the maker put beside the game's lists.
//
// The signature is the bencoded entry "4:sign" with a byte string of
// RSASSA-PKCS1-v1_5 over the SHA-256 of the file with every such entry cut
// out. A description names programs to install and processes to close, so
// the engine uses none it cannot verify.
#pragma once

#include <ov_path.h>
#include <ov_text.h>

#include <map>
#include <string>

// Stores freshly fetched description bytes at `path`. The description never
// goes missing on the way: the previous one is linked to the backup (an
// older backup rotated to "<backup>.<unix time>") and the new bytes replace
// it through a flushed temporary file, so a full disk or a killed process
// leaves either the old or the new description whole.
bool ovd_save_new_ovp(const OvPath &path, const OvBytes &bytes);

// True when the description carries a signature that verifies with the PEM
// public key. One log line on every failure; any thread.
bool ovd_verify_ovp_sign(const OvBytes &bytes, const std::string &pem_key);

// The top-level entries of the description at `path` beyond the game's own
// ("ovp", "info", "created by", "creation date"), by name: a string entry's
// bytes, empty for any other value. False, with one log line, when the file
// cannot be read or is no description. Any thread.
bool ovd_load_ovp_sections(const OvPath &path, std::map<std::string, OvBytes> &sections);
