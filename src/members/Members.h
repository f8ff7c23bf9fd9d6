// Members.h - compressed files of several members, and of one marked member.
//
// A member without a mark is the one-member file of ByteLoops.h. A marked
// member has the top bit of its length field set and a longer header:
//
//   n | 2^31 (4 bytes), C (8 bytes), CRC-32C of the n bytes (4 bytes),
//   C bytes of coder data (its closing bytes included), "ZUN2"
//
// all little-endian. C lets a reader find every member without decoding the
// ones before it, so that members decode at the same time; the CRC catches
// damage that the coder's end checks could miss. A file of several members
// marks every one; plain files joined end to end (unmarked members) decode
// to the concatenation of their contents. docs/FORMAT.md has the layout.
#pragma once

#include <cstdint>

#include <zundle2/zundle2.h>

#include "streams/ByteStreams.h"
#include "streams/RandomAccess.h"

namespace zundle2 {

constexpr uint32_t kMarkBit = 0x80000000u;
constexpr size_t kMarkedHeaderSize = 16;
constexpr size_t kPlainMemberMinimum = 12;

// The member size that options.memberSize stands for: kDefaultMemberSize
// for 0, never more than kMaxLength.
uint32_t memberSizeFor(const Options& options);

// True when an input of `length` bytes is written as marked members rather
// than as the one-member file.
bool writesMembers(uint64_t length, const Options& options);

// Compresses `length` bytes as marked members of memberSizeFor(options)
// bytes (the last one shorter). With `random`, each member reads its own
// piece at its offset, and members are coded at the same time; otherwise
// `in` is read in order, one member's piece at a time into a spool.
// *bytesIn: the bytes taken from the input; *tempError: the errno of a
// spool's temporary file that failed (tempFileError), or 0.
Status compressMembers(ByteSource& in, RandomAccessInput* random, uint64_t length, ByteSink& out,
                       const Options& options, uint64_t* bytesIn, int* tempError);

// Compresses a stream of unknown length (a pipe): one member's piece at a
// time is kept in a spool, its first pieceMemory bytes in memory and the
// rest in a temporary file, and each member is written once it is coded; an
// input that ends within the first piece, with no checksum asked for, is the
// one-member file. *bytesIn, *tempError as above.
Status compressStream(ByteSource& in, ByteSink& out, const Options& options, uint64_t* bytesIn,
                      int* tempError, size_t pieceMemory = 0);

// Decompresses every member of `in`. With `random` (the same bytes as `in`,
// at the same offsets), runs of marked members are checked from their
// headers first and decoded at the same time; with `direct` (the regular
// file that `out` writes) each is written at its offset there, else in order
// through a spool. Bytes after the last member that cannot begin one are
// read and counted in *ignored.
Status decompressMembers(ByteSource& in, RandomAccessInput* random, ByteSink& out,
                         FileRandomOutput* direct, const Options& options, uint64_t* ignored);

// What the headers of a compressed file give without decoding: the marked
// members from the start, and the first member without a mark, which ends
// what can be known (plain files joined may follow it; only decoding finds
// where it ends).
struct MemberListing {
    uint64_t members = 0;  // the members counted
    uint64_t length = 0;   // their uncompressed bytes
    uint32_t largest = 0;  // the longest of them: the length that sizes the largest model
};

// Walks the headers of `in`. On a failure, *listing holds the members
// counted before it.
Status listMembers(RandomAccessInput& in, MemberListing* listing);

// listMembers' length alone.
Status decodedLength(RandomAccessInput& in, uint64_t* length);

}  // namespace zundle2
