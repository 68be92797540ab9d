// The pin and media-type enumerators: Next, Skip, Reset, Clone, and VFW_E_ENUM_OUT_OF_SYNC once
// the enumerated set changes.
#include <gtest/gtest.h>

#include "fakes.h"

namespace {

using namespace nvcore;

class EnumeratorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    filter = new TestFilter();
    filter->AddRef();
    HRESULT hr = S_OK;
    for (const WCHAR* name : {NV_WIDE("P0"), NV_WIDE("P1"), NV_WIDE("P2")}) {
      TestOutputPin* pin = new TestOutputPin(filter, &hr, name);
      filter->AddPin(pin);
    }
    pin0 = static_cast<TestOutputPin*>(filter->pins[0]);
    pin0->offers = {MakeType(kMajor, kSubtypeA, "a"), MakeType(kMajor, kSubtypeB, "bb")};
  }
  void TearDown() override { EXPECT_EQ(filter->Release(), 0u) << "an enumerator kept its filter alive"; }

  TestFilter* filter = nullptr;
  TestOutputPin* pin0 = nullptr;
};

TEST_F(EnumeratorsTest, PinsNextSkipResetClone) {
  IEnumPins* pins = nullptr;
  ASSERT_EQ(filter->EnumPins(&pins), S_OK);

  IPin* got[4] = {};
  ULONG fetched = 0;
  ASSERT_EQ(pins->Next(2, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], static_cast<IPin*>(filter->pins[0]));
  EXPECT_EQ(got[1], static_cast<IPin*>(filter->pins[1]));
  got[0]->Release();
  got[1]->Release();

  // A clone continues from the same place, independently.
  IEnumPins* clone = nullptr;
  ASSERT_EQ(pins->Clone(&clone), S_OK);
  ASSERT_EQ(pins->Next(4, got, &fetched), S_FALSE);  // only one left
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], static_cast<IPin*>(filter->pins[2]));
  got[0]->Release();
  EXPECT_EQ(pins->Next(1, got, nullptr), S_FALSE);
  ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(got[0], static_cast<IPin*>(filter->pins[2]));
  got[0]->Release();
  clone->Release();

  // Skip moves only when enough pins are left.
  ASSERT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Skip(4), S_FALSE);
  EXPECT_EQ(pins->Skip(3), S_OK);
  EXPECT_EQ(pins->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  // Several pins need a count.
  EXPECT_EQ(pins->Next(2, got, nullptr), E_INVALIDARG);

  // Adding a pin puts every enumerator out of step until it is reset; the reset one sees it.
  HRESULT hr = S_OK;
  filter->AddPin(new TestOutputPin(filter, &hr, NV_WIDE("P3")));
  ASSERT_EQ(pins->Reset(), S_OK);
  ASSERT_EQ(pins->Skip(3), S_OK);
  filter->IncrementPinVersion();
  EXPECT_EQ(pins->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(pins->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(pins->Clone(&clone), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(clone, nullptr);
  ASSERT_EQ(pins->Reset(), S_OK);
  ASSERT_EQ(pins->Skip(3), S_OK);
  ASSERT_EQ(pins->Next(1, got, &fetched), S_OK);
  EXPECT_EQ(got[0], static_cast<IPin*>(filter->pins[3]));
  got[0]->Release();
  pins->Release();
}

TEST_F(EnumeratorsTest, MediaTypesNextSkipResetClone) {
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(pin0->EnumMediaTypes(&types), S_OK);

  AM_MEDIA_TYPE* got[3] = {};
  ULONG fetched = 0;
  ASSERT_EQ(types->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0]->subtype, kSubtypeA);
  EXPECT_EQ(got[1]->subtype, kSubtypeB);
  // Each is the caller's own copy.
  ASSERT_EQ(got[1]->cbFormat, 2u);
  EXPECT_NE(got[1]->pbFormat, pin0->offers[1].pbFormat);
  DeleteMediaType(got[0]);
  DeleteMediaType(got[1]);

  ASSERT_EQ(types->Reset(), S_OK);
  EXPECT_EQ(types->Skip(3), S_FALSE);
  ASSERT_EQ(types->Skip(1), S_OK);
  IEnumMediaTypes* clone = nullptr;
  ASSERT_EQ(types->Clone(&clone), S_OK);
  ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(got[0]->subtype, kSubtypeB);
  DeleteMediaType(got[0]);
  clone->Release();
  EXPECT_EQ(types->Next(2, got, nullptr), E_INVALIDARG);

  // A change of the proposed types puts the enumerator out of step until Reset.
  pin0->offers.push_back(MakeType(kMajor, kMajor));
  pin0->IncrementTypeVersion();
  EXPECT_EQ(types->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(types->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(types->Clone(&clone), VFW_E_ENUM_OUT_OF_SYNC);
  ASSERT_EQ(types->Reset(), S_OK);
  ASSERT_EQ(types->Skip(2), S_OK);
  ASSERT_EQ(types->Next(1, got, &fetched), S_OK);
  EXPECT_EQ(got[0]->subtype, kMajor);
  DeleteMediaType(got[0]);

  // A pin that proposes nothing enumerates nothing.
  IEnumMediaTypes* none = nullptr;
  ASSERT_EQ(filter->pins[1]->EnumMediaTypes(&none), S_OK);
  EXPECT_EQ(none->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  none->Release();
  types->Release();
}

}  // namespace
