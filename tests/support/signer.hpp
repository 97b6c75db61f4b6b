// The tests' publisher: signs with the test key pair kept under tests/keys
// (the seed and the public key in hex), through OpenSSL. The test
// configuration builds with that public key, so what is signed here passes
// the program's checks; a built copy refuses the key at configure.
#pragma once

#include <string>
#include <string_view>

#include "app/core/jsonio.hpp"

namespace tolmar::test {

// The test key pair's 32-byte seed and public key.
const std::string& test_seed();
const std::string& test_public_key();

// The Ed25519 signature of `message` by the key of `seed`, and that key.
std::string sign(std::string_view seed, std::string_view message);
std::string public_key_of(std::string_view seed);

// A server list in its wire form, signed with the test key.
std::string signed_list(const json& body);

// An update manifest envelope {"signed", "sig"} over exactly `document`,
// signed with the test key (or the key of `seed`).
std::string signed_manifest(std::string_view document);
std::string signed_manifest(std::string_view document, std::string_view seed);
// The same over the document written as one line.
std::string signed_document(const json& document);

std::string hex(std::string_view bytes);
std::string unhex(std::string_view digits);

}  // namespace tolmar::test
