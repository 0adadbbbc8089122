// Independent readers of archives, GNU tar and python3's tarfile, and the
// random bytes the tests fill members with.
#pragma once

#include <map>
#include <random>
#include <string>

namespace marlock::test {

// GNU tar's list of member names, one a line.
std::string gnu_tar_names(const std::string& archive);
// A member's bytes as GNU tar extracts them.
std::string gnu_tar_member(const std::string& archive, const std::string& member);

// The members as python3's tarfile reads them: one line per member, "name
// size mtime" and the member's bytes in hex (hex_of).
std::string tarfile_members(const std::string& archive);
// The members as python3's tarfile reads them, names taken as Latin-1: one
// line per member, "name size mtime" (whole seconds), in archive order.
std::string tarfile_view(const std::string& archive);
// A member's bytes as python3's tarfile reads them.
std::string tarfile_member(const std::string& archive, const std::string& member);

// Every file GNU tar (gnu_tar true) or python3's tarfile extracts from the
// archive into a fresh folder `scratch`, as name -> bytes.
std::map<std::string, std::string> peer_members(const std::string& archive, bool gnu_tar, const std::string& scratch);

// Bytes in lower-case hex, two digits each.
std::string hex_of(const std::string& bytes);

// n bytes drawn from gen, or from a generator seeded with seed.
std::string random_bytes(std::mt19937& gen, std::size_t n);
std::string random_bytes(std::size_t n, unsigned seed);

}  // namespace marlock::test
