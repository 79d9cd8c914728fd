#include <gtest/gtest.h>

#include "../../../bench/velgan_json_fixtures.hpp"
#include "data/model.hpp"
#include "data/velgan_json/normaliser.hpp"

using namespace va::velgan_json;

namespace {

// AddressSanitizer pads every block and holds freed blocks back from reuse, so the peak of a
// sanitized run says nothing about the normaliser's own memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A 30 MB tasks document is read one entry at a time: the normaliser's memory grows with its output
// and the few records it keeps, never with a model of the whole document.
TEST(VelganJsonLargeDocument, ThirtyMegabytesStayWellUnderTenTimesTheirSize) {
  const std::size_t size = 30u << 20;
  DocumentTable docs = fixtures::tasks_documents(size);
  const std::size_t doc_size = docs.at("regular/tasks")->size();
  ASSERT_GE(doc_size, size);

  std::size_t tasks_written = 0;
  std::size_t body_size = 0;
  auto r = normalise_documents(va::DatasetKind::Tasks, fixtures::task_paths(), docs);
  ASSERT_TRUE(r) << r.error().detail;
  body_size = r->size();
  for (std::size_t p = r->find("\"minPlayerLevel\""); p != std::string::npos; p = r->find("\"minPlayerLevel\"", p + 1))
    ++tasks_written;
  EXPECT_GT(tasks_written, 5000u);
  EXPECT_NE(r->find("\"name\":\"Görev 7\""), std::string::npos);

  if (kAddressSanitizer) GTEST_SKIP() << "memory growth is not measured under AddressSanitizer";

  // The whole job, with the check of the body by the dataset reader, measured in a child process.
  const auto id = va::DatasetId::tasks(va::Language::En, va::GameMode::Regular);
  std::size_t growth = fixtures::peak_growth_in_child([&] {
    auto checked = normalise_and_check(id, docs);
    if (!checked || checked->body.size() != body_size || va::dataset_size(checked->dataset) != tasks_written) _exit(2);
  });
  ASSERT_NE(growth, SIZE_MAX) << "the measuring child failed";
  RecordProperty("peak_growth_bytes", std::to_string(growth));
  // The body and the checked records are part of the growth; a model of the whole document would
  // add several times the document's size on top of them.
  EXPECT_LT(growth, 3 * doc_size) << "grew by " << growth << " bytes for a " << doc_size << " byte document";
}

}  // namespace
