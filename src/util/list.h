#pragma once

#include <vector>

namespace vexlar {

// A list that remembers whether it was ever filled: a never-filled list is
// written to JSON as null, an empty but filled one as [].
template <class T>
struct List : std::vector<T> {
  using std::vector<T>::vector;
  bool filled = false;

  static List Empty() {
    List l;
    l.filled = true;
    return l;
  }
  bool IsNull() const { return !filled && this->empty(); }

  friend bool operator==(const List& a, const List& b) {
    return a.IsNull() == b.IsNull() &&
           static_cast<const std::vector<T>&>(a) == static_cast<const std::vector<T>&>(b);
  }
};

}  // namespace vexlar
