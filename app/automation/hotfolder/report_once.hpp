#pragma once
// Telling the operator of a thing once: the keys already told of, each until it is forgotten
// (the thing mended or gone, the cause changed). Every "told once per folder, input or cause" of
// the hot folders is one of these, keyed as it needs. Not locked: its owner locks when threads
// share it.

#include <cstddef>
#include <set>

namespace tq::automation {

template <class Key>
class ReportOnce {
 public:
  /// True the first time the key is asked about, until it is forgotten: tell of it now.
  bool first(const Key& key) { return told_.insert(key).second; }
  void forget(const Key& key) { told_.erase(key); }
  /// Forgets the keys for which `forgotten(key)` holds.
  template <class Predicate>
  void forget_if(Predicate forgotten) {
    std::erase_if(told_, forgotten);
  }
  /// How many keys have been told of (and not forgotten).
  std::size_t size() const { return told_.size(); }

 private:
  std::set<Key> told_;
};

}  // namespace tq::automation
