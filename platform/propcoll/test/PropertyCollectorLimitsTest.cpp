// The limits a caller sets or meets: at most maxObjectUpdates object updates
// an answer (truncated, the rest on the next calls; objects owed go out first
// and a page reads only what it sends and what changed), option values the
// collector refuses, and property paths it cannot read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ClientModel.h"
#include "CollectorTestSupport.h"

using namespace CollectorTest;

namespace {

class CollectorLimitsTest : public PropertyCollectorTest {
protected:
   // view-a lists count views of their own.
   void ListMany(int count) {
      std::vector<Ref<MoRef>> refs;
      for (int i = 0; i < count; ++i) {
         const std::string id = "view-n" + std::to_string(i);
         Ref<TestView> view(new TestView(id));
         _server->Add(view.get());
         _views[id] = view;
         refs.push_back(RefOf(id));
      }
      _views["view-a"]->Set(refs);
   }
   // A filter on what view-a lists.
   Ref<MoRef> FilterOfViewA() {
      Ref<MoRef> filter;
      _collector->CreateFilter(ViewFilter(RefOf("view-a").get(), true).get(), false, filter);
      return filter;
   }
   Ref<PropertyCollector::UpdateSet> WaitAtMost(const std::string& version, int32_t maxUpdates, int seconds = 0) {
      Ref<PropertyCollector::WaitOptions> options(new PropertyCollector::WaitOptions());
      options->maxWaitSeconds = seconds;
      options->maxObjectUpdates = maxUpdates;
      Ref<PropertyCollector::UpdateSet> result;
      _collector->WaitForUpdatesEx(version.empty() ? Kelvo::Optional<std::string>() : version, options.get(), result);
      return result;
   }
   static size_t CountUpdates(PropertyCollector::UpdateSet* set) { return Describe(set).size(); }
   static bool Truncated(PropertyCollector::UpdateSet* set) { return set->truncated.IsSet() && set->truncated.GetValue(); }
   // Fails the checks of the reads where fails(n) holds (n counts reads
   // from 0), as a failing privilege check does.
   void FailReadsWhere(std::function<bool(int)> fails) {
      _server->SetValidator([this, fails](Ovrel::Activation* activation) {
         if (!fails(_reads++)) return true;
         Ref<Ovrel::Fault::SystemError> fault(new Ovrel::Fault::SystemError("privilege check failed"));
         activation->GetResponse()->SendFault(fault.get());
         return false;
      });
   }
   // Counts the property reads (each passes the server's checks once).
   void CountReads() {
      _server->SetValidator([this](Ovrel::Activation*) {
         ++_reads;
         return true;
      });
   }
   // What direct reads show of the views view-a lists.
   ObjectViews Listed(int count) {
      ObjectViews views;
      for (int i = 0; i < count; ++i) {
         const std::string id = "view-n" + std::to_string(i);
         Ref<DataArray<MoRef>> refs;
         _views[id]->GetView(refs);
         views[id] = IdsOf(refs.get());
      }
      return views;
   }
   std::atomic<int> _reads{0};
   std::atomic<bool> _failing{false};  // reads fail while set
   // A page of page that says more follow.
   void FirstPage(std::string& version, ClientModel& model, int page = 10) {
      Ref<PropertyCollector::UpdateSet> first = WaitAtMost(version, page);
      ASSERT_TRUE(first);
      EXPECT_EQ(CountUpdates(first.get()), static_cast<size_t>(page));
      EXPECT_TRUE(Truncated(first.get()));
      EXPECT_TRUE(model.Apply(first.get()));
      version = first->version;
   }
   // view-a listing count views, a filter on them and its first page.
   Ref<MoRef> FilterPastItsFirstPage(int count, std::string& version, ClientModel& model) {
      ListMany(count);
      Ref<MoRef> filter = FilterOfViewA();
      FirstPage(version, model);
      return filter;
   }
   // Every read fails until _failing is cleared.
   void FailEveryRead() {
      _failing = true;
      FailReadsWhere([this](int) { return _failing.load(); });
   }
   // Pages of page until one is not truncated: none is empty, and the
   // client then sees what direct reads show; nothing follows. After a page
   // without updates (a failed read is made again once its retry is due) the
   // next call waits for them.
   void PageToTheEnd(std::string& version, ClientModel& model, const std::string& filter, int listed,
                     int page = 10) {
      bool truncated = true;
      int seconds = 0;
      for (int answers = 0; answers < 1000 && truncated; ++answers) {
         Ref<PropertyCollector::UpdateSet> set = WaitAtMost(version, page, seconds);
         ASSERT_TRUE(set) << "an empty answer while objects are owed";
         ASSERT_TRUE(model.Apply(set.get()));
         version = set->version;
         truncated = Truncated(set.get());
         seconds = CountUpdates(set.get()) ? 0 : 5;
      }
      ASSERT_FALSE(truncated);
      EXPECT_EQ(model.Of(filter), Listed(listed));
      EXPECT_FALSE(WaitAtMost(version, page));
   }
   // Pages through the updates with maxUpdates: the number of answers.
   int Drain(std::string& version, int32_t maxUpdates, ClientModel& model, size_t& updates) {
      int answers = 0;
      for (; answers < 1000; ++answers) {
         Ref<PropertyCollector::UpdateSet> set = WaitAtMost(version, maxUpdates);
         if (!set) break;
         const size_t count = CountUpdates(set.get());
         EXPECT_LE(count, static_cast<size_t>(maxUpdates));
         EXPECT_TRUE(model.Apply(set.get()));
         updates += count;
         version = set->version;
         const bool truncated = set->truncated.IsSet() && set->truncated.GetValue();
         if (!truncated) {
            ++answers;
            break;
         }
         EXPECT_EQ(count, static_cast<size_t>(maxUpdates));
      }
      return answers;
   }
};

TEST_F(CollectorLimitsTest, AnAnswerHoldsAtMostMaxObjectUpdatesAndTheRestFollow) {
   ListMany(120);
   Ref<MoRef> filter = FilterOfViewA();
   ClientModel model;
   std::string version;
   size_t updates = 0;
   // the first answer of a fresh start, then the rest with its versions
   Ref<PropertyCollector::UpdateSet> first = WaitAtMost("", 10);
   ASSERT_TRUE(first);
   EXPECT_EQ(CountUpdates(first.get()), 10u);
   EXPECT_TRUE(first->truncated.IsSet() && first->truncated.GetValue());
   EXPECT_TRUE(model.Apply(first.get()));
   updates += 10;
   version = first->version;
   EXPECT_EQ(Drain(version, 10, model, updates), 11);
   EXPECT_EQ(updates, 120u);

   // a change of every listed view, and some leaving
   std::vector<Ref<MoRef>> kept;
   for (int i = 0; i < 120; ++i) {
      _views["view-n" + std::to_string(i)]->Set({RefOf("view-b")});
      if (i % 4 != 0) kept.push_back(RefOf("view-n" + std::to_string(i)));
   }
   _views["view-a"]->Set(kept);
   updates = 0;
   EXPECT_EQ(Drain(version, 7, model, updates), 18);
   EXPECT_EQ(updates, 120u);  // 90 modified, 30 left
   ObjectViews expected;
   for (const auto& ref : kept) expected[ref->GetId()] = {"view-b"};
   EXPECT_EQ(model.Of(filter->GetId()), expected);
   EXPECT_FALSE(WaitAtMost(version, 7));
}

// The first views in id order change before every page: the objects the
// first page left out still go out first, one page per maxObjectUpdates of
// them, and each page reads the objects it sends and those that changed.
TEST_F(CollectorLimitsTest, ObjectsLeftOutGoFirstWhileOthersChangeAndAPageReadsWhatItSends) {
   const int kListed = 120, kChurned = 12, kPage = 10;
   ListMany(kListed);
   Ref<MoRef> filter = FilterOfViewA();
   // the first views in id order
   std::vector<std::string> ids;
   for (int i = 0; i < kListed; ++i) ids.push_back("view-n" + std::to_string(i));
   std::sort(ids.begin(), ids.end());
   ids.resize(kChurned);
   CountReads();
   ClientModel model;
   std::string version;
   int pages = 0, flip = 0;
   for (; pages < 4 * kListed / kPage; ++pages) {
      const int before = _reads;
      Ref<PropertyCollector::UpdateSet> set = WaitAtMost(version, kPage);
      ASSERT_TRUE(set);
      const int reads = _reads - before;
      ASSERT_TRUE(model.Apply(set.get()));
      EXPECT_EQ(CountUpdates(set.get()), static_cast<size_t>(kPage));
      version = set->version;
      if (pages == 0) EXPECT_EQ(reads, kListed + 1);  // the first page reads the filter whole
      else EXPECT_LE(reads, kPage + kChurned) << "page " << pages;
      if (model.Of(filter->GetId()).size() == static_cast<size_t>(kListed)) break;
      ++flip;
      for (const std::string& id : ids) _views[id]->Set(std::vector<Ref<MoRef>>(flip % 3 + 1, RefOf("view-b")));
   }
   // ceil(120 / 10) pages: the churned views took none of the owed places
   EXPECT_EQ(pages + 1, (kListed + kPage - 1) / kPage);
   // the churned views' changes follow
   for (int i = 0; i < 3; ++i) {
      Ref<PropertyCollector::UpdateSet> set = WaitAtMost(version, kPage);
      if (!set) break;
      ASSERT_TRUE(model.Apply(set.get()));
      version = set->version;
   }
   EXPECT_FALSE(WaitAtMost(version, kPage));
   EXPECT_EQ(model.Of(filter->GetId()), Listed(kListed));
}

// Paging by one costs one read per object sent, not the filter's size each
// page; objects that left or changed while owed go out as they are now.
TEST_F(CollectorLimitsTest, PagingByOneReadsEachObjectOnce) {
   const int kListed = 150;
   ListMany(kListed);
   Ref<MoRef> filter = FilterOfViewA();
   CountReads();
   ClientModel model;
   std::string version;
   size_t updates = 0;
   // the first page
   Ref<PropertyCollector::UpdateSet> first = WaitAtMost(version, 1);
   ASSERT_TRUE(first);
   ASSERT_TRUE(model.Apply(first.get()));
   version = first->version;
   EXPECT_EQ(Drain(version, 1, model, updates), kListed - 1);
   EXPECT_LE(_reads, 2 * kListed + 1);
   EXPECT_EQ(model.Of(filter->GetId()), Listed(kListed));

   // every view changes, then a third leave: 150 updates again, read once each
   for (int i = 0; i < kListed; ++i) _views["view-n" + std::to_string(i)]->Set({RefOf("view-c")});
   std::vector<Ref<MoRef>> kept;
   for (int i = 0; i < kListed; ++i)
      if (i % 3) kept.push_back(RefOf("view-n" + std::to_string(i)));
   Ref<PropertyCollector::UpdateSet> page = WaitAtMost(version, 1);
   ASSERT_TRUE(page && model.Apply(page.get()));
   version = page->version;
   // a view owed its change leaves meanwhile: the leave goes out, unread
   _views["view-a"]->Set(kept);
   _reads = 0;
   updates = 0;
   EXPECT_LE(Drain(version, 1, model, updates), kListed);
   EXPECT_LE(_reads, 2 * kListed);
   ObjectViews expected;
   for (const auto& ref : kept) expected[ref->GetId()] = {"view-c"};
   EXPECT_EQ(model.Of(filter->GetId()), expected);
   EXPECT_FALSE(WaitAtMost(version, 1));
}

// While objects are owed no answer is empty and untruncated: owed objects
// found as last sent give way to the next owed ones in the same call, and a
// read that fails during a page leaves the answers truncated until the
// filter's objects went out. Whenever an answer is not truncated, the client
// sees what direct reads show.
TEST_F(CollectorLimitsTest, OwedObjectsFoundAsLastSentGiveWayToTheNextOnes) {
   const int kListed = 30;
   struct Case {
      const char* name;
      int page;
      int setBack;         // owed views set back to what the client holds
      const char* listed;  // what every view lists first
   };
   const Case cases[] = {
      {"a page of them", 10, 10, "view-b"},
      // more than one call reads (16 rounds of a page): an answer without
      // updates says more follow
      {"more than one call reads", 1, 20, "view-c"},
   };
   ListMany(kListed);
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<MoRef> filter = FilterOfViewA();
      ClientModel model;
      std::string version;
      size_t updates = 0;
      Drain(version, kListed, model, updates);
      ASSERT_EQ(updates, static_cast<size_t>(kListed));
      for (int i = 0; i < kListed; ++i) _views["view-n" + std::to_string(i)]->Set({RefOf(c.listed)});
      FirstPage(version, model, c.page);
      // the next owed views are as the client holds them again
      const ObjectViews seen = model.Of(filter->GetId());
      std::vector<std::string> owed;
      for (const auto& [id, views] : Listed(kListed))
         if (seen.at(id) != views) owed.push_back(id);
      ASSERT_EQ(owed.size(), static_cast<size_t>(kListed - c.page));
      for (int i = 0; i < c.setBack; ++i) {
         std::vector<Ref<MoRef>> refs;
         for (const std::string& id : seen.at(owed[i])) refs.push_back(RefOf(id));
         _views[owed[i]]->Set(refs);
      }
      PageToTheEnd(version, model, filter->GetId(), kListed, c.page);
      _collector->DestroyPropertyFilter(filter.get());
   }
}

TEST_F(CollectorLimitsTest, AReadFailingDuringAPageLeavesTheAnswersTruncatedUntilAllWentOut) {
   const int kListed = 60;
   ClientModel model;
   std::string version;
   Ref<MoRef> filter = FilterPastItsFirstPage(kListed, version, model);
   // the fourth read of the next page fails
   FailReadsWhere([](int read) { return read == 3; });
   PageToTheEnd(version, model, filter->GetId(), kListed);
   EXPECT_GT(_reads, 3);
}

// A check reads rounds of owed objects found as last sent for about a
// second, not for all 16 rounds, when reads are slow; the rest follows.
// A read as slow as a check at a busy manager.
constexpr int kSlowReadMs = 250;

TEST_F(CollectorLimitsTest, ACheckReadsRoundsOfOwedObjectsForAboutASecond) {
   const int kListed = 20;
   ListMany(kListed);
   Ref<MoRef> filter = FilterOfViewA();
   ClientModel model;
   std::string version;
   size_t updates = 0;
   Drain(version, kListed, model, updates);
   for (int i = 0; i < kListed; ++i) _views["view-n" + std::to_string(i)]->Set({RefOf("view-b")});
   FirstPage(version, model, 1);
   // the owed views but the last two as the client holds them again: each
   // round finds its one unchanged
   const ObjectViews seen = model.Of(filter->GetId());
   std::vector<std::string> owed;
   for (const auto& [id, views] : Listed(kListed))
      if (seen.at(id) != views) owed.push_back(id);
   ASSERT_EQ(owed.size(), static_cast<size_t>(kListed - 1));
   for (size_t i = 0; i + 2 < owed.size(); ++i) _views[owed[i]]->Set({});
   _server->SetValidator([this](Ovrel::Activation*) {
      ++_reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(kSlowReadMs));
      return true;
   });
   _reads = 0;
   Ref<PropertyCollector::UpdateSet> set = WaitAtMost(version, 1);
   ASSERT_TRUE(set) << "an empty answer while objects are owed";
   EXPECT_EQ(CountUpdates(set.get()), 0u);
   EXPECT_TRUE(Truncated(set.get()));
   // no round starts after a second: at most one more than fit in it
   EXPECT_LE(_reads, 1000 / kSlowReadMs + 1);
   _server->SetValidator(nullptr);
   version = set->version;
   PageToTheEnd(version, model, filter->GetId(), kListed, 1);
}

// A client paging while every read fails is answered at the pace of the
// retries: a check whose own read failed answers at once, and each later one
// waits for the retry and answers what it brought, more to follow.
TEST_F(CollectorLimitsTest, PagingWhileEveryReadFailsGoesAtThePaceOfTheRetries) {
   const int kListed = 30;
   ClientModel model;
   std::string version;
   Ref<MoRef> filter = FilterPastItsFirstPage(kListed, version, model);
   FailEveryRead();
   for (int check = 0; check < 3; ++check) {
      SCOPED_TRACE("check " + std::to_string(check));
      const int reads = _reads;
      Ref<PropertyCollector::UpdateSet> set = WaitAtMost(version, 10);
      ASSERT_TRUE(set) << "an empty answer while objects are owed";
      EXPECT_EQ(CountUpdates(set.get()), 0u);
      EXPECT_TRUE(Truncated(set.get()));
      EXPECT_GE(_reads - reads, 1) << "the check answered without a read (its own or the retry's)";
      version = set->version;
   }
   _failing = false;
   PageToTheEnd(version, model, filter->GetId(), kListed);
}

// A wait that reaches its deadline while the owed objects' reads keep
// failing says more follow; once the reads pass, the rest goes out.
TEST_F(CollectorLimitsTest, AWaitEndingAtItsDeadlineWhileObjectsAreOwedSaysMoreFollow) {
   const int kListed = 30;
   ClientModel model;
   std::string version;
   Ref<MoRef> filter = FilterPastItsFirstPage(kListed, version, model);
   FailEveryRead();
   Ref<PropertyCollector::UpdateSet> atDeadline = WaitAtMost(version, 10, 1);
   ASSERT_TRUE(atDeadline) << "an empty answer while objects are owed";
   EXPECT_EQ(CountUpdates(atDeadline.get()), 0u);
   EXPECT_TRUE(Truncated(atDeadline.get()));
   EXPECT_NE(atDeadline->version, version);
   version = atDeadline->version;
   _failing = false;
   PageToTheEnd(version, model, filter->GetId(), kListed);
}

TEST_F(CollectorLimitsTest, OptionValuesAndPathsTheCollectorCannotServeAreRefused) {
   for (int32_t bad : {0, -1}) {
      SCOPED_TRACE(bad);
      try {
         WaitAtMost("", bad);
         ADD_FAILURE() << "maxObjectUpdates " << bad << " was taken";
      } catch (Ovrel::Fault::InvalidArgument::Exception& e) {
         auto* fault = static_cast<Ovrel::Fault::InvalidArgument*>(e.GetFault());
         EXPECT_EQ(fault->invalidProperty.GetValue(), "maxObjectUpdates");
      }
   }
   struct Case {
      const char* name;
      bool traverse;
      const char* path;
   };
   const Case cases[] = {{"a member of a selected property", false, "view.length"},
                         {"a member of a traversed property", true, "view.items"}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<PropertyCollector::FilterSpec> spec = ViewFilter(RefOf("view-a").get(), c.traverse);
      if (c.traverse) {
         auto* object = static_cast<PropertyCollector::ObjectSpec*>(spec->objectSet->GetElements().front().get());
         static_cast<PropertyCollector::TraversalSpec*>(object->selectSet->GetElements().front().get())->path = c.path;
      } else {
         static_cast<PropertyCollector::PropertySpec*>(spec->propSet->GetElements().front().get())
            ->GetPathSet()
            ->Append(c.path);
      }
      Ref<MoRef> filter;
      try {
         _collector->CreateFilter(spec.get(), false, filter);
         ADD_FAILURE() << "the path " << c.path << " was taken";
      } catch (Ovrel::Fault::InvalidArgument::Exception& e) {
         EXPECT_EQ(static_cast<Ovrel::Fault::InvalidArgument*>(e.GetFault())->invalidProperty.GetValue(), c.path);
      }
   }
}

}  // namespace
