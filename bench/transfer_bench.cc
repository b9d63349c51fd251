// Throughput of the transfer beside the parsers a user could pick instead,
// on the same bytes: the memchr floor, pugixml (from memory, and from the
// file as the transfer reads it), expat, our Parse, the whole transfer into
// a store that keeps nothing, and the link pass alone.
//
//   vantry_bench --inputs=DIR [benchmark flags]
//
// DIR holds the histories written by bench/make_inputs.py: NAME.xml (the
// history) and NAME.xmlsafe.xml (its well-formed copy for pugixml and
// expat). Benchmark names are KIND/NAME.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "markup/xml_document.h"
#include "tests/convert/wrapped_text.h"
#include "tests/support/null_store.h"
#include "transfer/collected_lists.h"
#include "transfer/link_pass.h"
#include "transfer/transfer_sequence.h"

namespace vantry {
namespace {

std::string g_inputs;

// The bytes of one file, kept while benchmarks of the same file run, so at
// most one large input sits in memory at a time.
const std::string& FileBytes(const std::string& path) {
  static std::string cachedPath;
  static std::string cached;
  if (path != cachedPath) {
    cached.clear();
    cached.shrink_to_fit();
    std::ifstream in(path, std::ios::binary);
    cached.assign(std::istreambuf_iterator<char>(in),
                  std::istreambuf_iterator<char>());
    cachedPath = path;
  }
  return cached;
}

std::string HistoryPath(const std::string& name) {
  return g_inputs + "/" + name + ".xml";
}
std::string XmlSafePath(const std::string& name) {
  return g_inputs + "/" + name + ".xmlsafe.xml";
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

void SetThroughput(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_Memchr(benchmark::State& state, const std::string& path) {
  const std::string& bytes = FileBytes(path);
  for (auto _ : state) {
    size_t tags = 0;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while ((p = static_cast<const char*>(std::memchr(p, '<', end - p)))) {
      ++tags;
      ++p;
    }
    benchmark::DoNotOptimize(tags);
  }
  SetThroughput(state, bytes.size());
}

void BM_Pugixml(benchmark::State& state, const std::string& path) {
  const std::string& bytes = FileBytes(path);
  for (auto _ : state) {
    pugi::xml_document doc;
    const pugi::xml_parse_result r =
        doc.load_buffer(bytes.data(), bytes.size());
    if (!r) {
      state.SkipWithError(r.description());
      return;
    }
    benchmark::DoNotOptimize(doc.first_child());
  }
  SetThroughput(state, bytes.size());
}

struct ExpatCounts {
  size_t elements = 0;
  size_t textBytes = 0;
};

// pugixml reading the file itself, to set beside the transfer, which reads
// its file too.
void BM_PugixmlFile(benchmark::State& state, const std::string& path) {
  const size_t bytes = FileBytes(path).size();
  for (auto _ : state) {
    pugi::xml_document doc;
    const pugi::xml_parse_result r = doc.load_file(path.c_str());
    if (!r) {
      state.SkipWithError(r.description());
      return;
    }
    benchmark::DoNotOptimize(doc.first_child());
  }
  SetThroughput(state, bytes);
}

void BM_Expat(benchmark::State& state, const std::string& path) {
  const std::string& bytes = FileBytes(path);
  for (auto _ : state) {
    // GBK bytes are not UTF-8: read them as Latin-1, one byte a character.
    XML_Parser parser = XML_ParserCreate("ISO-8859-1");
    ExpatCounts counts;
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char*, const XML_Char**) {
          ++static_cast<ExpatCounts*>(data)->elements;
        },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(
        parser, [](void* data, const XML_Char*, int length) {
          static_cast<ExpatCounts*>(data)->textBytes += length;
        });
    const bool ok =
        XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) ==
        XML_STATUS_OK;
    const std::string error =
        ok ? "" : XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    if (!ok) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(counts);
  }
  SetThroughput(state, bytes.size());
}

void BM_Parse(benchmark::State& state, const std::string& path) {
  const std::string& bytes = FileBytes(path);
  size_t nodes = 0;
  for (auto _ : state) {
    CXmlDocument doc;
    doc.Parse(bytes);
    nodes = doc.GetNodeCount();
    benchmark::DoNotOptimize(doc.GetRoot());
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["node_bytes"] = static_cast<double>(sizeof(CXmlNode));
  SetThroughput(state, bytes.size());
}

size_t CountItems(const std::string& path) {
  const std::string& bytes = FileBytes(path);
  size_t n = 0;
  for (size_t at = bytes.find("<Item>"); at != std::string::npos;
       at = bytes.find("<Item>", at + 1)) {
    ++n;
  }
  return n;
}

// Times whole transfers of path into a store that keeps nothing; gives the
// item updates of one transfer, or false when a transfer failed.
bool TimeTransfers(benchmark::State& state, const std::string& path,
                   uint64_t* updates) {
  for (auto _ : state) {
    NullStore store;
    if (RunTransfer(store, path.c_str(), "") != 0) {
      state.SkipWithError("transfer failed");
      return false;
    }
    *updates = store.ItemUpdates();
  }
  return true;
}

void BM_Transfer(benchmark::State& state, const std::string& path) {
  const size_t items = CountItems(path);
  const size_t bytes = FileBytes(path).size();
  uint64_t updates = 0;
  if (!TimeTransfers(state, path, &updates)) return;
  state.counters["items"] = static_cast<double>(items);
  state.counters["item_updates"] = static_cast<double>(updates);
  state.counters["ns_per_item"] =
      benchmark::Counter(static_cast<double>(items) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
  SetThroughput(state, bytes);
}

void BM_LinkPass(benchmark::State& state, const std::string& path) {
  const size_t bytes = FileBytes(path).size();
  NullStore walkStore;
  if (RunTransfer(walkStore, path.c_str(), "") != 0) {
    state.SkipWithError("transfer failed");
    return;
  }
  uint64_t updates = 0;
  for (auto _ : state) {
    NullStore store;
    LinkItemsToCategories(store);
    updates = store.ItemUpdates();
  }
  state.counters["categories"] = static_cast<double>(g_categoryEntries.size());
  state.counters["items"] = static_cast<double>(g_itemEntries.size());
  state.counters["item_updates"] = static_cast<double>(updates);
  SetThroughput(state, bytes);
  ClearCollectedLists();
}

// The floor of the link pass: what sending its records costs at the least,
// a zero-filled frame copy of each record it sends and the copy of the
// record's bytes into it, as many times as the pass sends.
void BM_LinkPassFloor(benchmark::State& state, const std::string& path) {
  NullStore walkStore;
  if (RunTransfer(walkStore, path.c_str(), "") != 0 || g_itemEntries.empty()) {
    state.SkipWithError("transfer failed");
    return;
  }
  NullStore counting;
  LinkItemsToCategories(counting);
  const uint64_t sends = counting.ItemUpdates();
  auto source = std::make_unique<item_info>();
  g_itemEntries.Get(0, source.get());
  auto copy = std::make_unique<item_info>();
  for (auto _ : state) {
    NullStore store;
    for (uint64_t k = 0; k < sends; ++k) {
      std::memset(copy.get(), 0, sizeof(item_info));
      benchmark::ClobberMemory();
      std::memcpy(copy.get(), source.get(), sizeof(item_info));
      store.update_item_info(copy.get());
      benchmark::ClobberMemory();
    }
  }
  state.counters["item_updates"] = static_cast<double>(sends);
  ClearCollectedLists();
}

// n sibling folders and n items that name them: all folders of one name
// (every item matches all n) or each of its own name (one match each).
std::string SiblingPathsHistory(size_t n, bool sameName) {
  std::string text = "<Folder name=\"r\">\n";
  for (size_t i = 0; i < n; ++i) {
    const std::string name = sameName ? "d" : "d" + std::to_string(i);
    text += " <Folder name=\"" + name + "\"><PATH>" +
            vantry::Wrap("D:\\" + name + "\\") + "</PATH></Folder>\n";
  }
  for (size_t i = 0; i < n; ++i) {
    const std::string name = sameName ? "d" : "d" + std::to_string(i);
    text += " <Item><CAT>" + vantry::Wrap("r\\" + name) + "</CAT></Item>\n";
  }
  return text + "</Folder>\n";
}

// The whole transfer of a history whose folders share one path, beside one
// whose folders all differ: the link pass sends each item once either way,
// so the two take about the same time.
void BM_SiblingPaths(benchmark::State& state, size_t n, bool sameName) {
  const std::string path = g_inputs + "/siblings_" +
                           (sameName ? "same_" : "distinct_") +
                           std::to_string(n) + ".xml";
  const std::string text = SiblingPathsHistory(n, sameName);
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  uint64_t updates = 0;
  if (!TimeTransfers(state, path, &updates)) return;
  state.counters["folders"] = static_cast<double>(n);
  state.counters["items"] = static_cast<double>(n);
  state.counters["item_updates"] = static_cast<double>(updates);
  SetThroughput(state, text.size());
  ClearCollectedLists();
}

std::vector<std::string> Histories() {
  std::vector<std::string> names;
  for (const char* name : {"items_1000", "items_10000", "items_100000",
                           "items_1000000", "link_100000_10000"}) {
    if (Exists(HistoryPath(name)) && Exists(XmlSafePath(name))) {
      names.push_back(name);
    }
  }
  return names;
}

void Register(const char* kind,
              void (*fn)(benchmark::State&, const std::string&),
              const std::string& name, const std::string& path,
              int repetitions = 0) {
  auto* b = benchmark::RegisterBenchmark(
      (std::string(kind) + "/" + name).c_str(), fn, path);
  if (repetitions > 0) b->Repetitions(repetitions);
  b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      // The machine may be shared: the fastest repetition is the one least
      // disturbed by other work.
      ->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
      });
}

}  // namespace
}  // namespace vantry

int main(int argc, char** argv) {
  using namespace vantry;
  // Every parser here is measured with its memory already mapped: freed
  // blocks stay in the heap between iterations instead of going back to the
  // kernel and faulting in again (a fresh process is measured by run.sh).
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--inputs=", 9) == 0) {
      g_inputs = argv[i] + 9;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (g_inputs.empty()) {
    std::fprintf(stderr,
                 "usage: vantry_bench --inputs=DIR [benchmark flags]\n"
                 "DIR: the histories of bench/make_inputs.py\n");
    return 2;
  }
  const std::vector<std::string> names = Histories();
  if (names.empty()) {
    std::fprintf(stderr, "vantry_bench: no histories in %s\n",
                 g_inputs.c_str());
    return 1;
  }
  // Grouped by file, so each file is read once.
  for (const std::string& name : names) {
    const std::string safe = XmlSafePath(name);
    const std::string history = HistoryPath(name);
    if (name == "items_1000000") {
      // About a gigabyte: only what the cost per item and Parse's goal
      // need, and fewer repetitions, so the whole run stays short.
      Register("Pugixml", BM_Pugixml, name, safe, 2);
      Register("Parse", BM_Parse, name, safe, 2);
      Register("Transfer", BM_Transfer, name, history, 2);
      continue;
    }
    Register("Memchr", BM_Memchr, name, safe);
    Register("Pugixml", BM_Pugixml, name, safe);
    Register("PugixmlFile", BM_PugixmlFile, name, safe);
    Register("Expat", BM_Expat, name, safe);
    Register("Parse", BM_Parse, name, safe);
    Register("ParseHistory", BM_Parse, name, history);
    Register("Transfer", BM_Transfer, name, history);
    if (name.rfind("link_", 0) == 0) {
      Register("LinkPass", BM_LinkPass, name, history);
      Register("LinkPassFloor", BM_LinkPassFloor, name, history);
    }
  }
  for (const bool sameName : {true, false}) {
    benchmark::RegisterBenchmark(
        sameName ? "SiblingPaths/same_8000" : "SiblingPaths/distinct_8000",
        [sameName](benchmark::State& state) {
          BM_SiblingPaths(state, 8000, sameName);
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
          return *std::min_element(v.begin(), v.end());
        });
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
