#include <gtest/gtest.h>

#include "data/crs/crs.hpp"

namespace orvella::data {
namespace saved_crs_test_h {

TEST(SavedCrsFromCrs, EachKindSavesItsOwnForm) {
    EXPECT_EQ(Crs::lonlat().to_saved(), SavedCrs{SavedCrs::LonLat{}});
    // Bits a kind does not use never reach the saved form.
    EXPECT_EQ(
        Crs::from_packed(1 | (std::uint64_t{32633} << 16) | (std::uint64_t{7} << 32)).to_saved(),
        SavedCrs{SavedCrs::WebMercator{}});
    EXPECT_EQ(Crs::from_packed(2 | (std::uint64_t{32633} << 16)).to_saved(),
              SavedCrs{SavedCrs::Epsg{32633}});

    auto custom = Crs::register_custom(
        CustomCrs{"+proj=merc +lon_0=21 +datum=WGS84", "Saved", {}, {}, ""}, false);
    ASSERT_TRUE(custom) << custom.error();
    EXPECT_EQ(custom->to_saved(),
              (SavedCrs{SavedCrs::Proj{"+proj=merc +lon_0=21 +datum=WGS84", "Saved"}}));

    // A custom handle whose registry index names no entry saves as longitude/latitude.
    const Crs orphan = Crs::from_packed(3 | (std::uint64_t{0xFFFF'FFF0} << 32));
    ASSERT_EQ(orphan.kind(), CrsKind::Custom);
    ASSERT_FALSE(orphan.custom());
    EXPECT_EQ(orphan.to_saved(), SavedCrs{SavedCrs::LonLat{}});
}

}  // namespace saved_crs_test_h
}  // namespace orvella::data
