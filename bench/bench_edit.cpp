// Track edits and the clean-up rules on the largest track a file holds (65,535 points): what the
// window runs off its GUI thread and zelm-list runs per file. A walk with a desk night every
// 8,000 points, a spike every 997 and a record before a fix every 1,499.
//
//   bench-edit [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "edit/track_edits.h"
#include "geo/datum.h"
#include "track/byte_source.h"
#include "track/track.h"
#include "track/trc_writer.h"
#include "tests/support/trc_fixture.h"

namespace {

using namespace zelm;

constexpr int kPoints = 65535;

// Serves a string's bytes to ReadTrack as if they came from a file, so reading is timed without
// the disk. It keeps a reference, so the string must outlive it; the static in FileBytes does.
class MemorySource final : public track::ByteSource {
public:
    explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
    std::ptrdiff_t Read(std::uint8_t* dst, std::size_t n) override
    {
        // Once every byte has been served, take is 0 and Read returns 0; a short read only ever
        // comes at the end of the string.
        const std::size_t take = std::min(n, bytes_.size() - at_);
        std::memcpy(dst, bytes_.data() + at_, take);
        at_ += take;
        return static_cast<std::ptrdiff_t>(take);
    }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

const std::string& FileBytes()
{
    // Built once, on the first call, so every benchmark and every iteration reads the same bytes.
    static const std::string bytes = [] {
        test::TrackBytes file;
        file.DateTime(1999, 7, 1, 6, 0, 0).Name("bench");
        double lat = 35.0, lon = 139.0;
        for (int i = 0; i < kPoints; ++i) {
            // Checked before anything else, so i = 0, 1499, 2998 and so on become records before a
            // fix, and the walk does not move on those.
            if (i % 1499 == 0) {
                file.Point(0, 0);
                continue;
            }
            // The first 800 of every 8,000 records (i 0 to 799, 8000 to 8799, and so on) hold the
            // walk still and only jitter it by up to 0.00004 degrees.
            const bool desk = i % 8000 < 800;
            if (!desk) {
                lat += 0.00004 * std::cos(i / 300.0);
                lon += 0.00004 * std::sin(i / 300.0) + 0.00002;
            }
            const double jitter = desk ? 0.00004 * std::sin(i * 1.7) : 0.0;
            // A spike lifts one point by 0.02 degrees of latitude (i = 500, 1497, 2494, and so
            // on); lat itself is untouched, so the next point is back on the walk.
            file.PointAt(lat + jitter + (i % 997 == 500 ? 0.02 : 0.0), lon + jitter);
        }
        return file.CountRecords().Bytes();
    }();
    return bytes;
}

const track::Track& TheTrack()
{
    // Read once, so the benchmarks that take the track as input leave the reading out of their
    // time.
    static const track::Track t =
        track::ReadTrack(track::TrackFile(std::make_unique<MemorySource>(FileBytes())), "bench.trc");
    return t;
}

const std::vector<geo::Position>& ThePlaces()
{
    // Places with no datum shift, as PlacesWgs84 makes them; the spike, still-run and gap searches
    // and EveryRule all take these.
    static const std::vector<geo::Position> places = edit::PlacesOf(TheTrack(), nullptr).Value();
    return places;
}

void ReadTrack(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(track::ReadTrack(track::TrackFile(std::make_unique<MemorySource>(FileBytes())), "b"));
}
BENCHMARK(ReadTrack)->Unit(benchmark::kMillisecond);

void TrcBytes(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(track::TrcBytes(TheTrack()));
}
BENCHMARK(TrcBytes)->Unit(benchmark::kMillisecond);

void PlacesWgs84(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(edit::PlacesOf(TheTrack(), nullptr));
}
BENCHMARK(PlacesWgs84)->Unit(benchmark::kMillisecond);

void PlacesTokyo(benchmark::State& state)
{
    Result<geo::DatumShift> tokyo = geo::DatumShift::Create(geo::Datum::Tokyo);
    // Without a Tokyo shift this benchmark is skipped with its reason, rather than measured.
    if (!tokyo) {
        state.SkipWithError(tokyo.Failure().message.c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(edit::PlacesOf(TheTrack(), &*tokyo));
}
BENCHMARK(PlacesTokyo)->Unit(benchmark::kMillisecond);

void FindSpikes(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(edit::FindSpikes(ThePlaces()));
    // Counted once more after the timed loop, so the count is reported but not timed.
    state.counters["found"] = static_cast<double>(edit::FindSpikes(ThePlaces()).size());
}
BENCHMARK(FindSpikes)->Unit(benchmark::kMillisecond);

void FindStillRuns(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(edit::FindStillRuns(ThePlaces()));
    state.counters["runs"] = static_cast<double>(edit::FindStillRuns(ThePlaces()).size());
}
BENCHMARK(FindStillRuns)->Unit(benchmark::kMillisecond);

void FindGaps(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(edit::FindGaps(ThePlaces(), 1000));
}
BENCHMARK(FindGaps)->Unit(benchmark::kMillisecond);

// What the clean-up view counts for one track: every rule.
void EveryRule(benchmark::State& state)
{
    // All five rules at once. FindDropped fills counts on each iteration, and the last iteration's
    // total is reported.
    const edit::DropRules rules = edit::ParseDropRules("nofix,offearth,dups,spikes,still").Value();
    edit::DropCounts counts;
    for (auto _ : state)
        benchmark::DoNotOptimize(edit::FindDropped(TheTrack(), ThePlaces(), rules, &counts));
    state.counters["dropped"] = counts.total;
}
BENCHMARK(EveryRule)->Unit(benchmark::kMillisecond);

void DropHalf(benchmark::State& state)
{
    std::vector<std::uint32_t> drop;
    // Even indices 0, 2, …, 65534: 32,768 records, half of kPoints rounded up.
    for (std::uint32_t i = 0; i < kPoints; i += 2)
        drop.push_back(i);
    for (auto _ : state)
        benchmark::DoNotOptimize(edit::DropRecords(TheTrack(), drop));
}
BENCHMARK(DropHalf)->Unit(benchmark::kMillisecond);

void SplitAndJoin(benchmark::State& state)
{
    std::vector<std::uint32_t> cuts;
    // Cuts at 1000, 2000, …, 65000: 65 of them. all points into pieces, which lives until Join has
    // returned within the same iteration.
    for (std::uint32_t i = 1000; i < kPoints; i += 1000)
        cuts.push_back(i);
    for (auto _ : state) {
        const std::vector<track::Track> pieces = edit::SplitAt(TheTrack(), cuts);
        std::vector<const track::Track*> all;
        for (const track::Track& piece : pieces)
            all.push_back(&piece);
        benchmark::DoNotOptimize(edit::Join(all));
    }
}
BENCHMARK(SplitAndJoin)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The records alone, without the track's other data: sizeof(TrackPoint) × 65,535 / 1024 KiB.
    std::printf("sizeof(TrackPoint) = %zu bytes: %zu KiB of records for %d points\n", sizeof(track::TrackPoint),
                sizeof(track::TrackPoint) * kPoints / 1024, kPoints);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
