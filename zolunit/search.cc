// The search: Read starts a search from record 1 with the handle's Keys,
// ReadLast one from the last record backward; ReadKG goes on forward and
// ReadKP backward from the cursor. ReadEach is either start with its
// ReadKG or ReadKP steps, in one call, over all groups or a range of them.
// Each is a walk over the search's plan (plan.h): the query the keys give,
// and each group's candidate map, loaded as the cursor enters the group.
//
// A key is a zol field digit and a text ("2Feath"). The text is cut into
// triplets whose buckets (the query buckets) are ANDed, group by group, into
// the candidate map: a record whose bit survives holds every query triplet's
// bucket in some zol field, so it may match. Each candidate is read from the
// data file and confirmed against every key in the key's own field
// (confirm.h), so the map may over-select but results are exact.
//
// The cursor (CurGroup, CurByte, CurBit) is the record last tested. A scan
// first steps, so it never tests the record it starts on. Running off the end
// leaves the cursor at (Groups + 1, 1, 1), off the start at (0, 512, 8) (off
// a range's: just past it, at (last + 1, 1, 1) or (first - 1, 512, 8)), and
// Candidates always belongs to the group the cursor is in when a bit is
// tested: entering another group reloads it.
//
// How the bytes are read is the sources' (sources.h): a dense group's
// candidates in place, a sparse one's through the channel, the record last
// tested ending up in RecordBuffer either way; bucket blocks, three or so
// scattered ones per group, through the channel, and when they are not in
// memory, the plans of all of a search's groups made at its start from
// blocks brought in many at a time, and the candidates they name brought in
// after them (ReadAheadWhenCold).
//
// WalkKeys (key_walk.h) is ReadEach for a caller that is not Read: the
// same walk, the handle's read state put back afterwards.
#include <algorithm>
#include <map>
#include <span>
#include <vector>

#include "zolunit/confirm.h"
#include "zolunit/format.h"
#include "zolunit/key_walk.h"
#include "zolunit/plan.h"
#include "zolunit/sources.h"
#include "zolunit/storage.h"
#include "zolunit/zolunit.h"

namespace zolunit {

namespace {

// The cursor as a bit of its group's map, and the cursor put on a bit.
int CursorBit(const ZolHandle& h) { return (h.CurByte - 1) * 8 + h.CurBit - 1; }

void PlaceCursor(ZolHandle& h, int bit) {
  h.CurByte = bit / 8 + 1;
  h.CurBit = static_cast<std::int16_t>(bit % 8 + 1);
}

// Candidates for CurGroup: the map a read ahead of the whole search made,
// or the plan's map when the group was read ahead, else the group's plan
// made now, its blocks read through the channel.
void LoadCandidates(ZolHandle& h, SearchPlan& plan) {
  if (const CandidateMap* map = plan.readAhead ? plan.readAhead->Map(h.CurGroup) : nullptr) {
    h.Candidates = *map;
    return;
  }
  ChannelBlocks channel(h);
  if (GroupPlan* ahead = plan.Ahead(h.CurGroup)) {
    ahead->Build(channel);  // the rest of its blocks, where the read ahead stopped short
    h.Candidates = ahead->Map();
    plan.blocksRead += ahead->BlocksRead();
    return;
  }
  GroupPlan group(plan.query, h.CurGroup);
  group.Build(channel);
  h.Candidates = group.Map();
  plan.blocksRead += group.BlocksRead();
}

// Hands each match of the cursor's group after `at` in the direction to
// `onMatch` with the cursor on it, in the order met, until onMatch returns
// false (then false) or the group has no more (then true). Many candidates
// are confirmed in place; the rest, and any the scan in place cannot be
// sure of, through the channel, with the cursor on each while it is read.
// `tested` counts the candidates tested.
template <class OnMatch>
bool WalkGroup(ZolHandle& h, const Probes& p, const KeptRecords& kept, int at, bool forward, OnMatch& onMatch,
               std::int64_t& tested) {
  if (NextSetBit(h.Candidates, at, forward) < 0) return true;
  ChannelRecords channel(h, p, &kept);
  const MappedRecords mapped(h, p, h.Candidates, h.CurGroup);
  auto onMatchAt = [&](int bit) {
    PlaceCursor(h, bit);
    return onMatch();
  };
  while (!mapped.Empty()) {
    const std::optional<InPlaceEnd> end = mapped.Scan(at, forward, onMatchAt, tested);
    if (!end) break;  // the file shrank: read the rest
    if (*end != InPlaceEnd::Unsure) return *end == InPlaceEnd::Candidates;
    PlaceCursor(h, at);
    if (channel.Matches(h.CurGroup, at) && !onMatch()) return false;
  }
  for (int bit = NextSetBit(h.Candidates, at, forward); bit >= 0; bit = NextSetBit(h.Candidates, bit, forward)) {
    PlaceCursor(h, bit);
    ++tested;
    if (channel.Matches(h.CurGroup, bit) && !onMatch()) return false;
  }
  return true;
}

// Confirms candidates group by group in Direction, from the cursor, handing
// each match to `onMatch` (Found "Y", RecPos its offset, the cursor on it)
// until onMatch returns false, or until the cursor runs off an end of
// `groups` (Found "N", the cursor at the resting place past that end; false),
// loading the map of every group it enters.
template <class OnMatch>
bool WalkCandidates(ZolHandle& h, SearchPlan& plan, GroupRange groups, OnMatch&& onMatch) {
  h.Found = "N";
  const bool forward = Storage().Direction == "R" || Storage().Direction == "KG";
  const Probes probes = ProbesOf(plan.query, h);
  auto onFound = [&] {
    h.Found = "Y";
    h.RecPos = RecordOffset(RecordNumberAt(h.CurGroup, h.CurByte, h.CurBit), h.RecLen);
    return onMatch();
  };
  int at = CursorBit(h);
  const KeptRecords& kept = plan.readAhead ? plan.readAhead->Kept() : plan.records;
  while (WalkGroup(h, probes, kept, at, forward, onFound, plan.recordsTested)) {
    h.Found = "N";
    h.CurGroup += forward ? 1 : -1;
    at = forward ? -1 : GroupRecords;
    if (forward ? h.CurGroup > groups.last : h.CurGroup < groups.first) {
      PlaceCursor(h, forward ? 0 : GroupRecords - 1);
      return false;
    }
    LoadCandidates(h, plan);
  }
  return true;
}

GroupRange AllGroups(const ZolHandle& h) { return {1, h.Groups}; }

// Steps to the next match in Direction, or off an end.
void ScanCandidates(ZolHandle& h, SearchPlan& plan) {
  WalkCandidates(h, plan, AllGroups(h), [] { return false; });
}

// How many of a group's query blocks one batch brings in for it (the first
// it lacks and those after it in its order), and the most batches: see
// PlanAhead.
constexpr int BlocksPerRound = 2;
constexpr int MaxRounds = 12;
static_assert(BlocksPerRound <= MostWanted);

// The plans of `groups`, made in the order a walk from their first (from
// their last, lastFirst) enters them, since each group's order follows the
// blocks read before (BlockOrder), their blocks brought in in batches: in
// each round, every group still short of a block wants that block and the
// BlocksPerRound - 1 after it in its order, so that each round brings in,
// for every group still short, about the blocks it will read and no more
// (on this kind of disk each read costs about the same, however many are
// under way). After MaxRounds the walk reads what is left itself. Then the
// candidates the plans name are brought in (RecordPrefetch). Where reads
// cannot be batched, every query block is asked for at once, and each
// plan's candidates as soon as the plan is made.
void PlanAhead(ZolHandle& h, SearchPlan& plan, GroupRange groups, bool lastFirst) {
  plan.ahead = groups;
  for (std::int32_t group = groups.first; group <= groups.last; ++group) plan.groups.emplace_back(plan.query, group);
  const auto inWalkOrder = [&](auto&& onPlan) {
    const std::size_t count = plan.groups.size();
    for (std::size_t k = 0; k < count; ++k) onPlan(plan.groups[lastFirst ? count - 1 - k : k]);
  };
  BatchedBlocks blocks(h, plan.query, groups);
  for (int round = 0; round < MaxRounds; ++round) {
    bool wanting = false;
    inWalkOrder([&](GroupPlan& group) {
      if (group.Build(blocks)) return;
      wanting = true;
      for (const std::int32_t bucket : group.Wanted(BlocksPerRound)) blocks.Want(group.Group(), bucket);
    });
    if (!wanting) break;
    if (!blocks.Fetch()) {
      RecordPrefetch prefetch(h, false, plan.records);
      inWalkOrder([&](GroupPlan& group) {
        group.Build(blocks);
        prefetch.Add(group);
      });
      prefetch.Finish();
      return;
    }
  }
  RecordPrefetch prefetch(h, true, plan.records);
  inWalkOrder([&](const GroupPlan& group) { prefetch.Add(group); });
  prefetch.Finish();
}

// A search of files that are not in memory would wait for each block and
// each candidate in turn. So when a query block of the search's last group
// (far from the header that opening read) is not in memory, the plans of
// the search's groups (`groups`, walked first to last, or last to first:
// lastFirst) are made at its start, their blocks and then their candidates
// brought in many at a time (PlanAhead). The walk then finds them in memory
// or on their way.
void ReadAheadWhenCold(ZolHandle& h, SearchPlan& plan, GroupRange groups, bool lastFirst) {
  const Query& q = plan.query;
  if (q.bucketCount == 0 || groups.last < groups.first ||
      h.IndexFile.InMemory(BucketBlockOffset(groups.last, q.buckets[0]), ZolBlockSize)) {
    return;
  }
  h.IndexFile.ReadsScattered();
  PlanAhead(h, plan, groups, lastFirst);
}

// Read's first steps, for a search of `groups` (from the last, lastFirst):
// the query parsed from the keys and stored in the handle; false, with
// Active "N", when no key is valid.
bool StartSearch(ZolHandle& h, SearchPlan& plan, GroupRange groups, bool lastFirst) {
  h.Found = "N";
  plan.query = ParseQuery(h.Keys);
  StoreQuery(h, plan.query);
  if (plan.query.keyCount == 0) {
    h.Active = "N";
    return false;
  }
  ReadAheadWhenCold(h, plan, groups, lastFirst);
  return true;
}

// Read's start after StartSearch: the cursor before the first record of
// group `first` (1 for Read), that group's map loaded. ReadLast's: the
// resting place past group `last` (the last group for ReadLast), where the
// first step back enters that group and loads its map.
void PlaceAtStart(ZolHandle& h, SearchPlan& plan, std::int32_t first) {
  h.CurGroup = first;
  h.CurByte = 1;
  h.CurBit = 0;
  LoadCandidates(h, plan);
  Storage().Direction = "R";
}

void PlaceAtEnd(ZolHandle& h, std::int32_t last) {
  h.CurGroup = last + 1;
  h.CurByte = 1;
  h.CurBit = 1;
  Storage().Direction = "KP";
}

// The handle's read state, put back as it was however the walk that
// borrows it ends.
class KeptReadState {
 public:
  explicit KeptReadState(ZolHandle& h)
      : h_(h), group_(h.CurGroup), byte_(h.CurByte), bit_(h.CurBit), found_(h.Found), active_(h.Active),
        candidates_(h.Candidates), direction_(Storage().Direction) {}
  KeptReadState(const KeptReadState&) = delete;
  KeptReadState& operator=(const KeptReadState&) = delete;
  ~KeptReadState() {
    h_.CurGroup = group_;
    h_.CurByte = byte_;
    h_.CurBit = bit_;
    h_.Found = found_;
    h_.Active = active_;
    h_.Candidates = candidates_;
    Storage().Direction = direction_;
  }

 private:
  ZolHandle& h_;
  decltype(ZolHandle::CurGroup) group_;
  decltype(ZolHandle::CurByte) byte_;
  decltype(ZolHandle::CurBit) bit_;
  decltype(ZolHandle::Found) found_;
  decltype(ZolHandle::Active) active_;
  decltype(ZolHandle::Candidates) candidates_;
  decltype(WorkingStorage::Direction) direction_;
};

// A read ahead's blocks as a plan's source: those it read whole.
class AheadBlocks final : public BlockSource {
 public:
  explicit AheadBlocks(const ZoldexAhead& ahead) : ahead_(ahead) {}
  const CandidateMap* Block(std::int32_t group, std::int32_t bucket) override { return ahead_.Block(group, bucket); }

 private:
  const ZoldexAhead& ahead_;
};

// The maps and kept records of a read ahead of the whole search for the
// walk, and its groups of many candidates, which it left, read whole now
// as a read ahead of the walk's own would (a mapping faulted in page by
// page took longer: 1SMITH cold, 1M records, loaded machine, 52 ms to 40).
void UseReadAhead(ZolHandle& h, const ZoldexAhead& ahead, SearchPlan& plan, GroupRange groups) {
  plan.readAhead = &ahead;
  if (!ahead.AnyDense()) return;
  RecordPrefetch prefetch(h, true, plan.records);
  for (std::int32_t group = groups.first; group <= groups.last; ++group) {
    if (const CandidateMap* map = ahead.Map(group); map && IsDense(*map)) prefetch.AddDense(group);
  }
  prefetch.Finish();
}

// A search going on from the cursor: the query the handle holds.
SearchPlan PlanOfHandle(const ZolHandle& h) {
  SearchPlan plan;
  plan.query = QueryOf(h);
  return plan;
}

}  // namespace

void Read(ZolHandle& h) {
  if (h.OpenState != "Y") Crash(80, h.IndexName);
  SearchPlan plan;
  if (!StartSearch(h, plan, AllGroups(h), false)) return;
  PlaceAtStart(h, plan, 1);
  ScanCandidates(h, plan);
  h.Active = h.Found;
}

void ReadLast(ZolHandle& h) {
  if (h.OpenState != "Y") Crash(80, h.IndexName);
  SearchPlan plan;
  if (!StartSearch(h, plan, AllGroups(h), true)) return;
  PlaceAtEnd(h, h.Groups);
  ScanCandidates(h, plan);
  h.Active = h.Found;
}

bool ReadEach(ZolHandle& h, bool lastFirst, GroupRange groups, MatchSink sink, void* context) {
  if (h.OpenState != "Y") Crash(80, h.IndexName);
  groups = {std::max(groups.first, 1), std::min(groups.last, h.Groups)};
  if (groups.last < groups.first) {
    h.Found = "N";
    h.Active = "N";
    return true;
  }
  SearchPlan plan;
  if (!StartSearch(h, plan, groups, lastFirst)) return true;
  lastFirst ? PlaceAtEnd(h, groups.last) : PlaceAtStart(h, plan, groups.first);
  h.Active = "N";
  bool more = true;
  const bool stopped = WalkCandidates(h, plan, groups, [&] {
    h.Active = "Y";
    Storage().Direction = lastFirst ? "KP" : "KG";
    more = sink(context, h.RecPos);
    return more;
  });
  // Off a range's end that is not the zoldex's, the next group's map is not
  // loaded: the search ends there.
  if (!stopped && (lastFirst ? groups.first > 1 : groups.last < h.Groups)) h.Active = "N";
  return more;
}

bool ReadEach(ZolHandle& h, bool lastFirst, MatchSink sink, void* context) {
  return ReadEach(h, lastFirst, AllGroups(h), sink, context);
}

KeyWalk WalkKeys(ZolHandle& h, const std::array<console::Text<30>, ZolFields>& keys, bool lastFirst,
                 GroupRange groups, KeyWalkSink sink, void* context, const ZoldexAhead* ahead) {
  KeyWalk walk;
  groups = {std::max(groups.first, 1), std::min(groups.last, h.Groups)};
  SearchPlan plan;
  plan.query = ParseQuery(keys);
  if (groups.last < groups.first || plan.query.keyCount == 0) return walk;
  const KeptReadState kept(h);
  if (ahead) {
    UseReadAhead(h, *ahead, plan, groups);
  } else {
    ReadAheadWhenCold(h, plan, groups, lastFirst);
  }
  lastFirst ? PlaceAtEnd(h, groups.last) : PlaceAtStart(h, plan, groups.first);
  const std::span<const std::uint8_t> record = FoundRecord(h);
  walk.complete = !WalkCandidates(h, plan, groups, [&] { return sink(context, h.RecPos, record); });
  walk.blocksRead = plan.blocksRead;
  walk.recordsTested = plan.recordsTested;
  return walk;
}

void ReadKG(ZolHandle& h) {
  if (h.OpenState != "Y") Crash(81, h.IndexName);
  h.Found = "N";
  if (h.Active != "Y" || h.CurGroup > h.Groups) return;
  Storage().Direction = "KG";
  SearchPlan plan = PlanOfHandle(h);
  ScanCandidates(h, plan);
}

void ReadKP(ZolHandle& h) {
  if (h.OpenState != "Y") Crash(82, h.IndexName);
  h.Found = "N";
  if (h.Active != "Y" || h.CurGroup < 1) return;
  Storage().Direction = "KP";
  SearchPlan plan = PlanOfHandle(h);
  ScanCandidates(h, plan);
}

ReadOutlook PlanOutlook(ZolHandle& h) {
  if (h.OpenState != "Y" || h.Groups < 1) return {};
  const Query q = ParseQuery(h.Keys);
  if (q.bucketCount == 0) return {};
  // A probe that misses starts the read of what it probes; so the group
  // probed is not the last, whose block the search of a range ending there
  // probes (ReadAheadWhenCold), which must find it as the disk has it.
  const std::int32_t probed = std::max(1, h.Groups - 1);
  ReadOutlook outlook;
  outlook.cold = !h.IndexFile.InMemory(BucketBlockOffset(probed, q.buckets[0]), ZolBlockSize);
  if (outlook.cold) {
    GroupPlan first(q, 1);
    ChannelBlocks channel(h);
    first.Build(channel);
    outlook.dense = first.Dense();
  }
  return outlook;
}

std::span<const std::uint8_t> FoundRecord(const ZolHandle& h) {
  return {Storage().RecordBuffer.data(), static_cast<std::size_t>(std::clamp(h.RecLen, 0, MaxRecLen))};
}

// Each zoldex's plans, made as the read ahead first asks for a group of it.
struct KeysNarrowing::Plans {
  Query query;
  std::map<const ZoldexAhead*, std::vector<GroupPlan>> of;
};

KeysNarrowing::KeysNarrowing(const std::array<console::Text<30>, ZolFields>& keys)
    : plans_(std::make_unique<Plans>()) {
  plans_->query = ParseQuery(keys);
}
KeysNarrowing::~KeysNarrowing() = default;

bool KeysNarrowing::Narrow(const ZoldexAhead& ahead, std::int32_t group, int most, CandidateMap& map,
                           std::vector<std::int32_t>& wanted) {
  std::vector<GroupPlan>& plans = plans_->of[&ahead];
  const GroupRange groups = ahead.Groups();
  if (plans.empty()) {
    for (std::int32_t g = groups.first; g <= groups.last; ++g) plans.emplace_back(plans_->query, g);
  }
  GroupPlan& plan = plans[static_cast<std::size_t>(group - groups.first)];
  AheadBlocks blocks(ahead);
  if (plan.Build(blocks)) {
    map = plan.Map();
    return true;
  }
  const std::span<const std::int32_t> next = plan.Wanted(std::min(most, MostWanted));
  wanted.assign(next.begin(), next.end());
  return false;
}

bool KeysNarrowing::Sparse(const CandidateMap& map) const { return !IsDense(map); }

}  // namespace zolunit
