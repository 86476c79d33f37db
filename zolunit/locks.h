// Advisory locks by which programs share a zoldex file.
//
// The locks are record locks of the open file description (fcntl
// F_OFD_SETLKW) on two bytes of the zoldex file itself, so no lock file is
// ever made or left behind. They bind only the programs that take them, and
// only the byte numbers matter: reads and writes anywhere in the file go on
// regardless of them.
//   byte 0, the build byte: held by a builder that replaces an existing
//     zoldex, from before it reads the data until its new file has been
//     renamed over the old one (exclusive; shared when the builder may only
//     read the old file).
//   byte 1, the update byte: held shared while a header is read (OpenFiles),
//     so that a header is never read half-rewritten.
// IndexRecord holds both bytes exclusively for one record's read-modify-write
// of its bucket blocks and the header, growth included. So it waits for a
// build and for another IndexRecord, and an opening program waits for at
// most one IndexRecord call, never for a build (which holds byte 0 only).
// A batch of records (an append, a reindex) holds byte 0 exclusively for the
// whole batch, which keeps builders and every other writer out, and byte 1
// exclusively only while it writes the header and the coverage count beside
// it, so that an opening program waits for one header write at most.
//
// A search reads bucket blocks without a lock: a block that IndexRecord
// rewrites differs from its old bytes only in the bits it sets, so a block
// read meanwhile holds, byte for byte, either state, and the record counts as
// indexed or not yet. Nothing locks the data file.
//
// A lock belongs to a file, while programs reach a zoldex by its name, which
// a rebuild's rename gives to a new file. Whoever takes a lock therefore
// checks afterwards that the name still means the file locked (st_dev and
// st_ino of the channel and of the name) and, if not, opens the name afresh
// and locks again: a writer kept out by a build applies its change to the new
// zoldex. A lock of an open file description is that channel's alone: two
// channels to one file exclude each other even within one program (threads
// included), and closing a channel drops its own locks only.
#pragma once

#include <string_view>

#include "console/files.h"
#include "zolunit/zolunit.h"

namespace zolunit {

// IndexRecord's hold on its zoldex for one call: waits for both bytes, and
// when the handle's zoldex is no longer the file at IndexName, opens the
// handle afresh (OpenFiles; Crash 51 or 71 when it does not open whole) and
// waits again. Holding it, IndexRecord takes Groups afresh from the header
// (ReloadGroups), since another program may have grown the zoldex meanwhile.
// A lock that cannot be taken is Crash 40 with IndexName and the system's
// reason; a channel that
// cannot write takes none, and its first write stops the program as before.
class UpdateLock {
 public:
  explicit UpdateLock(ZolHandle& h);
  ~UpdateLock();
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

 private:
  int fd_ = -1;  // the locked channel's descriptor; -1 when nothing is held
};

// A batch's hold on its zoldex: the build byte, exclusively, with the name
// followed to a rebuilt file as UpdateLock does (and the same failures).
class BatchLock {
 public:
  explicit BatchLock(ZolHandle& h);
  ~BatchLock();
  BatchLock(const BatchLock&) = delete;
  BatchLock& operator=(const BatchLock&) = delete;

 private:
  int fd_ = -1;
};

// The exclusive hold on the update byte while a batch writes the header or
// the coverage count; Crash 40 with `name` when it cannot be taken.
class HeaderWriteLock {
 public:
  HeaderWriteLock(const console::File& zoldex, std::string_view name);
  ~HeaderWriteLock();
  HeaderWriteLock(const HeaderWriteLock&) = delete;
  HeaderWriteLock& operator=(const HeaderWriteLock&) = delete;

 private:
  int fd_ = -1;
};

// The shared hold on the update byte while OpenFiles reads a header; none
// when the file system keeps no locks.
class HeaderReadLock {
 public:
  explicit HeaderReadLock(const console::File& zoldex);
  ~HeaderReadLock();
  HeaderReadLock(const HeaderReadLock&) = delete;
  HeaderReadLock& operator=(const HeaderReadLock&) = delete;

 private:
  int fd_ = -1;
};

// A builder's hold on the zoldex it is about to replace: opens the regular
// file at `name` into `holder` and waits for the build byte, again for a file
// that meanwhile took the name. Nothing is held when no regular file has the
// name, or when it cannot be opened at all. The hold lasts until `holder` is
// closed, which must come after the rename. False when a lock cannot be
// taken (the caller reports it).
bool HoldForRebuild(console::File& holder, std::string_view name);

}  // namespace zolunit
