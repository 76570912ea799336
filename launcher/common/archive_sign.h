// The maker's signature of a zip archive (the launcher's UI archive and
// plugins, the self-updater's update archives): the
// archive comment, every byte after the 22-byte end-of-central-directory
// record, holds "zipsign:" and the standard Base64 of an RSASSA-PKCS1-v1_5
// signature over the SHA-256 of the archive up to that record's comment
// length field (the record's offset plus 20 bytes). The comment length field
// itself is not read: the comment is whatever follows the record.
//
// The key is the PEM public key the caller passes: the one the programs
// were built with (archive_sign_key()) unless a test names its own. One log line on
// every failure; no state; any thread.
#pragma once

#include <stddef.h>
#include <string>

// The archive file at `path`; messages name the path.
bool verify_zip_file_sign(const char *path, const std::string &pem_key);
// An archive held in memory; messages name ".zip". A buffer of 22 bytes or
// less gives false without a message.
bool verify_zip_buffer_sign(const void *data, size_t size, const std::string &pem_key);

// The verification key the programs were built with (the KV_ARCHIVE_SIGN_KEY_FILE
// setting of the build).
const std::string &archive_sign_key();
