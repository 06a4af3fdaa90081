// Derivation and checking of k from the sketch options.
#include "aggregation/kll/kll_parameters.h"

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

// Runs DeriveK over two tables of options built by Options, one pairing them with the expected k
// and the other with the exact text of the refusal. Together the cases cover a given k, the fitted
// formula and the power of two, including values at the edges of their ranges.
KllQuantileOptions Options(int64_t inv_eps, int64_t inv_delta, int32_t k,
                           bool fitted = false) {
  KllQuantileOptions options;
  options.inv_eps = inv_eps;
  options.inv_delta = inv_delta;
  options.k = k;
  options.use_fitted_k = fitted;
  return options;
}

TEST(KllParametersTest, DerivedK) {
  struct Case {
    KllQuantileOptions options;
    // 0 marks options that must be refused; it cannot be mistaken for a result, since an accepted
    // k is at least 3.
    int32_t k;
  };
  // The power-of-two cases show the exponent being rounded: 100 with 100000 gives log2(407.5),
  // about 8.67, so 9 and 512, while 1000 with 2 gives 9.97, so 10 and 1024. The fitted cases pass
  // an inv_delta of 0, which the power-of-two path would refuse, to show that it is not checked
  // there.
  const Case cases[] = {
      {Options(1000, 100000, 0), 4096},  // the recorder's options
      {Options(100, 100000, 0), 512},
      {Options(1000, 2, 0), 1024},
      {Options(1, 0, 0, true), 3},
      {Options(10, 0, 0, true), 26},
      {Options(100, 0, 0, true), 280},
      {Options(1000, 0, 0, true), 2954},
      // A given k is used as it is, whatever inv_eps and inv_delta hold.
      {Options(0, 0, 100), 100},
      {Options(-5, 1, 3), 3},
      {Options(0, 0, 536870908), 536870908},
      // The largest inputs derive e = 30.
      {Options(200000000, 2000000000, 0), 0},
  };
  for (const Case& c : cases) {
    absl::StatusOr<int32_t> k = DeriveK(c.options);
    if (c.k == 0) {
      EXPECT_FALSE(k.ok());
      continue;
    }
    // Ends the test here on an error, because *k below needs a status that is OK.
    ASSERT_TRUE(k.ok()) << k.status();
    EXPECT_EQ(*k, c.k) << c.options.inv_eps << " " << c.options.inv_delta;
  }
}

TEST(KllParametersTest, RefusedOptions) {
  struct Case {
    KllQuantileOptions options;
    std::string message;
  };
  // The cases follow the order of the checks in DeriveK: a given k, then inv_eps, then inv_delta,
  // then the derived k. With inv_eps 1 and inv_delta 2 both inputs are in range, yet the exponent
  // is 0 and k comes out as 1.
  const Case cases[] = {
      {Options(1000, 100000, 2),
       "Provided k:2 but k needs to be >= 3 and <= 536870908."},
      {Options(1000, 100000, 536870909),
       "Provided k:536870909 but k needs to be >= 3 and <= 536870908."},
      {Options(0, 100000, 0),
       "Provided inv_eps:0 but inv_eps needs to be >= 1 and <= 200000000."},
      {Options(200000001, 100000, 0, true),
       "Provided inv_eps:200000001 but inv_eps needs to be >= 1 and <= "
       "200000000."},
      {Options(1000, 1, 0),
       "Provided inv_delta:1 but inv_delta needs to be >= 2 and <= "
       "2000000000."},
      {Options(1000, 2000000001, 0),
       "Provided inv_delta:2000000001 but inv_delta needs to be >= 2 and <= "
       "2000000000."},
      {Options(1, 2, 0),
       "Provided inv_eps (=1) and inv_delta (=2) resulted in too small or too "
       "large compactor size (expected at least 3 and at most 536870908 but "
       "obtained 1). Please increase or decrease the size of inv_eps and/or "
       "inv_delta."},
      {Options(200000000, 2000000000, 0),
       "Provided inv_eps (=200000000) and inv_delta (=2000000000) resulted in "
       "too small or too large compactor size (expected at least 3 and at "
       "most 536870908 but obtained 1073741824). Please increase or decrease "
       "the size of inv_eps and/or inv_delta."},
      {Options(200000000, 0, 0, true),
       "Provided inv_eps (=200000000) resulted in either too small or too "
       "large compactor size (expected at least 3and at most 536870908 but "
       "obtained 792622660). Please increase or decrease the size of "
       "inv_eps."},
  };
  for (const Case& c : cases) {
    absl::StatusOr<int32_t> k = DeriveK(c.options);
    ASSERT_FALSE(k.ok()) << c.message;
    EXPECT_EQ(k.status().code(), absl::StatusCode::kInvalidArgument);
    // The whole text is compared, so new wording or limits in the messages must be carried over to
    // this table.
    EXPECT_EQ(std::string(k.status().message()), c.message);
  }
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
