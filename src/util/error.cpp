/*
 * Searches an error and its chain of causes for a kind.
 */
#include "util/error.h"

namespace vexlar {

bool Error::is(ErrorKind k) const {
  for (const Error* e = this; e != nullptr; e = e->cause.get()) {
    if (e->kind == k) return true;
  }
  return false;
}

}  // namespace vexlar
