// The fresh-process baseline: a program that only loads a file with pugixml
// (what a host built on it would do first), to set beside a whole
// `vantry-transfer run` of the same history. Exit status 0 when it parsed.
#include <cstdio>
#include <pugixml.hpp>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pugixml_load FILE\n");
    return 2;
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_file(argv[1]);
  if (!r) {
    std::fprintf(stderr, "pugixml_load: %s at offset %lld\n", r.description(),
                 static_cast<long long>(r.offset));
    return 1;
  }
  return doc.first_child() ? 0 : 1;
}
