// The data views and the string tree: ListView, TableView and TreeView
// show a script's data through a small reference object (ListRef, TableRef,
// TreeRef) that the script makes around a StringList, a Table or a
// LumoTree and may point at other data later.
//
// The views never read that data on the GUI thread, where scripts would be
// changing it under them: the data is copied through the reference on the
// thread that calls `new` or `refresh` (the thread that owns it), and the
// view shows that copy until the next refresh.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/core/collections/typed_lists.h"
#include "internal/core/value/object.h"
#include "internal/core/value/value.h"
#include "wexelembed/embed.h"
#include "wexelembed/table_reader.h"
#include "wexelgui/qt/data_views.h"

namespace wexel::gui {

// ---------------------------------------------------------------- the string tree

// A node: an id, a text and, for a branch, its children (a leaf has no
// children array at all; a branch may have an empty one).
class LumoTreeNodeObj final : public Object {
 public:
  static constexpr const char* kHostName = "LumoTreeNode";
  LumoTreeNodeObj(int64_t id, std::string value, bool branch);

  bool IsBranch() const noexcept { return children.has_value(); }
  // Raises "Cannot add child to a leaf node".
  void AddChild(Ref<LumoTreeNodeObj> node);

  const int64_t id;
  const std::string value;
  std::optional<std::vector<Ref<LumoTreeNodeObj>>> children;
};

// A tree that only grows: a root branch (id 0, "Root"), every node made
// since by its id, and the next id to give out (ids are never reused).
class LumoTreeObj final : public Object {
 public:
  static constexpr const char* kHostName = "LumoTree";
  LumoTreeObj();

  // A new node with the next id, entered in the index, then added to
  // parent's children; a leaf parent raises "Cannot add child to a leaf
  // node", the new node keeping its id and its place in the index.
  Ref<LumoTreeNodeObj> NewNode(LumoTreeNodeObj& parent, std::string value, bool isBranch);

  // The node with this id, or null.
  LumoTreeNodeObj* Find(int64_t id) const;

  const Ref<LumoTreeNodeObj> root;
  int64_t nextID = 1;

 private:
  std::unordered_map<int64_t, Ref<LumoTreeNodeObj>> index_;
};

// ---------------------------------------------------------------- references

// A StringList or none.
class ListRefObj final : public Object {
 public:
  static constexpr const char* kHostName = "ListRef";
  explicit ListRefObj(Ref<StringList> list) : Object(classIdOf<ListRefObj>(), 0), list(std::move(list)) {}

  int64_t Len() const noexcept { return list ? list->Len() : 0; }
  // "" without a list; raises the list's index check.
  std::string At(int64_t i) const { return list ? list->At(i) : std::string(); }
  // The rows as a view shows them.
  lumo::TextColumn Copy() const;

  Ref<StringList> list;
};

// A Table or none (null).
class TableRefObj final : public Object {
 public:
  static constexpr const char* kHostName = "TableRef";
  explicit TableRefObj(Value table) : Object(classIdOf<TableRefObj>(), 0), table(std::move(table)) {}

  int64_t ColCount() const;
  // The cells and column names as a view shows them; a cell the table
  // cannot read shows "".
  lumo::TableText Copy() const;

  Value table;
};

// The text a table view shows at (row, col): a cell (row >= 0, col >= 0;
// raises the table's failures), a column name (row < 0; "" beyond the
// names), a row number, row + 1 (col < 0), or "" (both < 0 or no table).
std::string CellString(const std::optional<TableReader>& table, int64_t row, int64_t col);

// A LumoTree or none. Nodes are named towards the view by uid, the decimal
// text of their id ("0" is the root).
class TreeRefObj final : public Object {
 public:
  static constexpr const char* kHostName = "TreeRef";
  explicit TreeRefObj(Ref<LumoTreeObj> tree) : Object(classIdOf<TreeRefObj>(), 0), tree(std::move(tree)) {}

  // The node a uid names: null without a tree, for a uid that is not a
  // decimal integer, or for an id the tree does not hold.
  LumoTreeNodeObj* node(std::string_view uid) const;
  std::vector<std::string> ChildUIDs(std::string_view uid) const;
  bool IsBranch(std::string_view uid) const;
  std::string Label(std::string_view uid) const;
  // The shape a view shows from the root "0": each uid once (a node that
  // a misused parent makes appear twice is shown where it is met first).
  lumo::TreeShape Copy() const;

  Ref<LumoTreeObj> tree;
};

// A uid's id: a signed decimal integer, else none.
std::optional<int64_t> ParseUID(std::string_view uid);

// ---------------------------------------------------------------- the registration list's steps

void registerListRefType();
void registerListViewType();
void registerTableRefType();
void registerTableViewType();
void registerTreeRefType();
void registerTreeViewType();
void registerLumoTreeNodeType();
void registerLumoTreeType();

}  // namespace wexel::gui
