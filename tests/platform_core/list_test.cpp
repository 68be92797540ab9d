// CGenericList: order, positions, removal and node reuse; the list never owns its objects.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dshow/list.h"

namespace {

std::vector<int> Contents(const CGenericList<int>& list) {
  std::vector<int> out;
  for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) out.push_back(*list.GetNext(pos));
  return out;
}

TEST(List, KeepsOrderAcrossInsertionsAndRemovals) {
  int v[6] = {0, 1, 2, 3, 4, 5};
  CGenericList<int> list("test", 2);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetHead(), nullptr);
  EXPECT_EQ(list.RemoveHead(), nullptr);

  ASSERT_NE(list.AddTail(&v[2]), nullptr);
  POSITION four = list.AddTail(&v[4]);
  list.AddHead(&v[0]);
  list.AddBefore(four, &v[3]);
  list.AddAfter(list.GetHeadPosition(), &v[1]);
  list.AddAfter(nullptr, &v[5]);  // null position: after the tail
  EXPECT_EQ(Contents(list), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(list.GetCount(), 6);

  // Walking backwards gives the reverse order.
  std::vector<int> backwards;
  for (POSITION pos = list.GetTailPosition(); pos != nullptr;) backwards.push_back(*list.GetPrev(pos));
  EXPECT_EQ(backwards, (std::vector<int>{5, 4, 3, 2, 1, 0}));

  EXPECT_EQ(list.Get(list.Find(&v[3])), &v[3]);
  EXPECT_EQ(list.Remove(list.Find(&v[3])), &v[3]);
  EXPECT_EQ(list.Find(&v[3]), nullptr);
  EXPECT_EQ(list.RemoveHead(), &v[0]);
  EXPECT_EQ(list.RemoveTail(), &v[5]);
  EXPECT_EQ(Contents(list), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(list.GetHead(), &v[1]);
  EXPECT_EQ(list.GetTail(), &v[4]);

  // Nodes freed into the cache are used again; the objects themselves are never touched.
  for (int round = 0; round < 100; ++round) {
    list.AddTail(&v[round % 6]);
    list.RemoveTail();
  }
  EXPECT_EQ(Contents(list), (std::vector<int>{1, 2, 4}));
  list.RemoveAll();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
  EXPECT_EQ(list.GetTailPosition(), nullptr);
  EXPECT_EQ(v[4], 4);
}

}  // namespace
