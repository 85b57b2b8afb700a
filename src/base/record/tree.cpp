/*
 * Pairs a node's kind with the payload field that kind uses, giving the Found that wrong-type
 * messages and scalar conversions work from.
 */
#include "base/record/tree.h"

namespace libdrov::base::record {

Found found_of(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return Found::null();
    case Node::Kind::Bool: return Found::boolean(node.b);
    case Node::Kind::Unsigned: return Found::unsigned_integer(node.u);
    case Node::Kind::Signed: return Found::signed_integer(node.i);
    case Node::Kind::Float: return Found::floating(node.f);
    case Node::Kind::String: return Found::string(node.s);
    case Node::Kind::Datetime: return Found::map();
    case Node::Kind::Array: return Found::sequence();
    case Node::Kind::Table: return Found::map();
  }
  // Each listed kind returns above, so this is reached only by a value outside the enumeration.
  return Found::null();
}

}  // namespace libdrov::base::record
