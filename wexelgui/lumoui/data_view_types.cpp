// ListRef, ListView, TableRef, TableView, TreeRef, TreeView, LumoTreeNode and
// LumoTree. A view's selections post Events {the view, its handler, its
// index, params}: [row] for a list, [row, col] for a table, [node id] for a
// tree.
#include "wexelgui/lumoui/data_view_types.h"

#include <charconv>
#include <unordered_set>

#include "internal/core/value/args.h"
#include "internal/core/value/run_frame.h"
#include "wexelgui/lumoui/event_source.h"

namespace wexel::gui {

// ---------------------------------------------------------------- the string tree

LumoTreeNodeObj::LumoTreeNodeObj(int64_t id, std::string value, bool branch)
    : Object(classIdOf<LumoTreeNodeObj>(), 0), id(id), value(std::move(value)) {
  // A branch starts with an empty child list, a leaf with no list at all. AddChild and ChildUIDs
  // tell the two apart by this, not by the number of children.
  if (branch) children.emplace();
}

// Children keep the order in which they were added. Neither duplicates nor the tree a node came
// from are checked here; TreeRefObj::Copy copes with both.
void LumoTreeNodeObj::AddChild(Ref<LumoTreeNodeObj> node) {
  if (!children) raise("Cannot add child to a leaf node");
  children->push_back(std::move(node));
}

LumoTreeObj::LumoTreeObj()
    : Object(classIdOf<LumoTreeObj>(), 0), root(makeRef<LumoTreeNodeObj>(0, "Root", true)) {
  // The root must be in the index like any other node, since TreeRefObj::Copy starts by looking up
  // uid 0.
  index_.emplace(0, root);
}

// The id is taken and indexed before the parent is asked, so a leaf parent raises with that id
// used up, and the next node gets a fresh one. The node is indexed in this tree even when the
// parent belongs to another.
Ref<LumoTreeNodeObj> LumoTreeObj::NewNode(LumoTreeNodeObj& parent, std::string value, bool isBranch) {
  auto node = makeRef<LumoTreeNodeObj>(nextID, std::move(value), isBranch);
  index_.emplace(node->id, node);
  nextID++;
  parent.AddChild(node);
  return node;
}

// The pointer is borrowed from the index, which holds the reference; null means that this tree has
// no node of that id.
LumoTreeNodeObj* LumoTreeObj::Find(int64_t id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------- references

lumo::TextColumn ListRefObj::Copy() const {
  lumo::TextColumn rows;
  if (!list) return rows;
  const std::vector<std::string>& items = list->items();
  // The text is measured first so that one reserve covers it all: the items ab and cde ask for 2
  // rows and 5 bytes.
  size_t bytes = 0;
  for (const std::string& s : items) bytes += s.size();
  rows.reserve(items.size(), bytes);
  for (const std::string& s : items) rows.push(s);
  return rows;
}

// A negative row or column selects a header. With a table of 3 columns, (0, -1) gives the row
// label 1, (-1, 2) the name of the last column, and (-1, 3) or (-1, -1) an empty string. The range
// of a body cell is left to cellText, whose Fault Copy catches.
std::string CellString(const std::optional<TableReader>& table, int64_t row, int64_t col) {
  if (!table) return {};
  if (row >= 0 && col >= 0) return table->cellText(row, col);
  if (row >= 0) return std::to_string(row + 1);
  if (col >= 0 && col < table->cols()) return table->columnName(col);
  return {};
}

// The reader is made anew on each call, so the count follows a table property set since the last
// one.
int64_t TableRefObj::ColCount() const {
  std::optional<TableReader> t = TableReader::Of(table);
  return t ? t->cols() : 0;
}

lumo::TableText TableRefObj::Copy() const {
  lumo::TableText out;
  std::optional<TableReader> t = TableReader::Of(table);
  if (!t) return out;
  out.rows = size_t(t->rows());
  out.cols = size_t(t->cols());
  for (size_t c = 0; c < out.cols; c++) out.header.push(CellString(t, -1, int64_t(c)));
  // Cells lie row after row, so cell (r, c) is at r * cols + c. Eight bytes a cell is only a guess
  // for the reserve: 3 rows of 4 columns ask for 12 cells and 96 bytes.
  out.cells.reserve(out.rows * out.cols, out.rows * out.cols * 8);
  for (size_t r = 0; r < out.rows; r++)
    for (size_t c = 0; c < out.cols; c++) {
      // A row the table cannot read shows as empty cells: the view has
      // nobody to report to.
      try {
        out.cells.push(CellString(t, int64_t(r), int64_t(c)));
      } catch (const Fault&) {
        // Something must be pushed even here: a skipped cell would shift every later one to a
        // wrong row or column.
        out.cells.push({});
      }
    }
  return out;
}

// Reads a whole string as a decimal id. from_chars takes a leading minus but no plus, so a plus is
// removed first: +12 gives 12 and -5 gives -5. An empty string, a lone plus, 12x (reading stops
// before the end) and a number too large for int64_t give nullopt.
std::optional<int64_t> ParseUID(std::string_view uid) {
  if (uid.starts_with('+')) uid.remove_prefix(1);
  int64_t id = 0;
  auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), id);
  if (uid.empty() || ec != std::errc() || end != uid.data() + uid.size()) return std::nullopt;
  return id;
}

// Null stands alike for no tree, a uid that is no number and an id the tree does not have. The
// methods below turn it into an empty or false answer instead of raising.
LumoTreeNodeObj* TreeRefObj::node(std::string_view uid) const {
  if (!tree) return nullptr;
  std::optional<int64_t> id = ParseUID(uid);
  return id ? tree->Find(*id) : nullptr;
}

// The uids are the ids in decimal, which ParseUID reads back. A leaf and an unknown uid both give
// an empty list.
std::vector<std::string> TreeRefObj::ChildUIDs(std::string_view uid) const {
  std::vector<std::string> out;
  LumoTreeNodeObj* n = node(uid);
  if (!n || !n->children) return out;
  out.reserve(n->children->size());
  for (const Ref<LumoTreeNodeObj>& c : *n->children) out.push_back(std::to_string(c->id));
  return out;
}

bool TreeRefObj::IsBranch(std::string_view uid) const {
  LumoTreeNodeObj* n = node(uid);
  return n && n->IsBranch();
}

std::string TreeRefObj::Label(std::string_view uid) const {
  LumoTreeNodeObj* n = node(uid);
  return n ? n->value : std::string();
}

// Flattens the tree into one vector whose nodes refer to each other by position. If the root has
// children 1 and 2, and 1 has child 3, the nodes are 0, 1, 2, 3: the root's children are positions
// 1 and 2, and node 3 has parent 1 and row 0.
lumo::TreeShape TreeRefObj::Copy() const {
  lumo::TreeShape shape;
  LumoTreeNodeObj* root = node("0");
  if (!root) return shape;
  auto& nodes = shape.nodes;
  nodes.push_back({"0", root->value, root->IsBranch(), 0, 0, {}});
  // Breadth first, each uid once: a node added under another tree's node
  // can make a uid reappear below itself, which would never end.
  std::unordered_set<std::string> seen{"0"};
  // The vector is also the queue: the body appends to it, so the size is read again on each pass.
  // Nodes are reached by index, because push_back may move them and leave a reference dangling.
  for (size_t i = 0; i < nodes.size(); i++) {
    for (std::string& uid : ChildUIDs(nodes[i].uid)) {
      if (!seen.insert(uid).second) continue;
      // The uid is looked up in this tree's index, not taken from the child list. A child made by
      // another tree thus shows as this tree's node of the same id or, if there is none, as a leaf
      // with an empty label.
      LumoTreeNodeObj* n = node(uid);
      // The row counts the children kept so far, so a skipped duplicate leaves no gap.
      int row = int(nodes[i].children.size());
      // The size is the position the next push_back will fill, so this line must come before it.
      nodes[i].children.push_back(nodes.size());
      nodes.push_back({std::move(uid), n ? n->value : std::string(), n && n->IsBranch(), i, row, {}});
    }
  }
  return shape;
}

namespace {

// ---------------------------------------------------------------- views

// A view's value holds its reference object for the view's whole life; a
// value remade over the record (see EventSource) holds the same one. A
// refresh copies the data through the reference, here, on the thread that
// owns it, and hands the copy to the view.
template <class Rec, class RefT>
class ViewObj : public SourcedWidgetObj {
 public:
  ViewObj(uint32_t classId, std::shared_ptr<Rec> rec, std::shared_ptr<EventSource> src, Ref<RefT> ref)
      : SourcedWidgetObj(classId, std::move(rec), std::move(src)), ref(std::move(ref)) {}
  Rec& view() const noexcept { return static_cast<Rec&>(*widget); }
  // The view gets a whole new copy, so changes to the data show at the next refresh and not
  // before.
  void canvasRefresh() override { view().setData(ref->Copy()); }
  // The reference object cannot be exchanged, but the list, table or tree inside it can; the next
  // refresh then copies the new one.
  const Ref<RefT> ref;
};

class ListViewObj final : public ViewObj<lumo::ListView, ListRefObj> {
 public:
  static constexpr const char* kHostName = "ListView";
  ListViewObj(std::shared_ptr<lumo::ListView> v, std::shared_ptr<EventSource> src, Ref<ListRefObj> ref)
      : ViewObj(classIdOf<ListViewObj>(), std::move(v), std::move(src), std::move(ref)) {}
};

class TableViewObj final : public ViewObj<lumo::TableView, TableRefObj> {
 public:
  static constexpr const char* kHostName = "TableView";
  TableViewObj(std::shared_ptr<lumo::TableView> v, std::shared_ptr<EventSource> src, Ref<TableRefObj> ref)
      : ViewObj(classIdOf<TableViewObj>(), std::move(v), std::move(src), std::move(ref)) {}
};

class TreeViewObj final : public ViewObj<lumo::TreeView, TreeRefObj> {
 public:
  static constexpr const char* kHostName = "TreeView";
  TreeViewObj(std::shared_ptr<lumo::TreeView> v, std::shared_ptr<EventSource> src, Ref<TreeRefObj> ref)
      : ViewObj(classIdOf<TreeViewObj>(), std::move(v), std::move(src), std::move(ref)) {}
};

// The first value over a new view record.
template <class T, class Rec, class RefT>
Ref<T> newViewObj(std::shared_ptr<Rec> rec, Ref<RefT> ref) {
  auto src = std::make_shared<EventSource>();
  // The record is captured weakly because its callbacks hold the source: a strong pointer would
  // close a circle that keeps record and source alive for good. The reference object is captured
  // strongly, so that a remade value gets the same one.
  src->setRemake([weak = std::weak_ptr<Rec>(rec), ref](const std::shared_ptr<EventSource>& s) -> Ref<Object> {
    std::shared_ptr<Rec> r = weak.lock();
    // The view is gone, so there is nothing to make a value over.
    if (!r) return nullptr;
    return makeRef<T>(std::move(r), s, ref);
  });
  // rec, src and ref are moved only here, after the closure above has taken its own copies.
  return makeRef<T>(std::move(rec), std::move(src), std::move(ref));
}

// Property functions get a bare value while receiverAs wants a pair, so the value is wrapped with
// no type.
template <class T>
T* receiver(const Value& obj) {
  return receiverAs<T>(TypeObjPair{obj, nullptr});
}

// ---------------------------------------------------------------- ListRef, ListView

Value listRefList(const Value& obj) {
  ListRefObj* r = receiver<ListRefObj>(obj);
  return r->list ? Value::object(r->list) : Value();
}
void setListRefList(const Value& obj, const Value& v) {
  ListRefObj* r = receiver<ListRefObj>(obj);
  // The cast gives null both for a null value and for a wrong type, so isNull tells them apart.
  // Null is allowed and clears the list, after which Copy gives no rows.
  StringList* l = v.objectAs<StringList>();
  if (!l && !v.isNull()) raiseTypeMismatch("*StringList", v);
  r->list = Ref<StringList>(l);
}

// The list is shared with the script, not copied; the copying is done by Copy when a view is made
// or refreshed.
void listRefNew(RunFrame* f, const TypeObjPair&) {  // ( list -- ref )
  Ref<StringList> l = popObject<StringList>(f->ds());
  f->ds().Push(Value::object(makeRef<ListRefObj>(std::move(l))));
}

void listViewSetOnSelected(RunFrame* f, const TypeObjPair& p) {  // ( handler index -- )
  ListViewObj* v = receiverAs<ListViewObj>(p);
  MintEventFn mint = popHandler(f);
  // The callback holds the source rather than v, a bare pointer to a value that may be gone when
  // the user selects a row. source->value() supplies the view's value at that moment.
  v->view().setOnSelected([mint = std::move(mint), source = v->source](int64_t row) {
    mint(source->value(), {Value::integer(row)});
  });
}

void listViewNew(RunFrame* f, const TypeObjPair&) {  // ( listRef -- view )
  Ref<ListRefObj> ref = popObject<ListRefObj>(f->ds());
  // The first copy is made here, so a new view shows its data without a refresh. ref is still
  // needed for this and is moved only on the next line.
  auto rec = std::make_shared<lumo::ListView>(ref->Copy());
  f->ds().Push(Value::object(newViewObj<ListViewObj>(std::move(rec), std::move(ref))));
}

constexpr NativeMember kListRefClassMethods[] = {{"new", listRefNew}};
constexpr NativeMember kListViewMethods[] = {{"setOnSelected", listViewSetOnSelected}};
constexpr NativeMember kListViewClassMethods[] = {{"new", listViewNew}};

// ---------------------------------------------------------------- TableRef, TableView

Value tableRefTable(const Value& obj) { return receiver<TableRefObj>(obj)->table; }
void setTableRefTable(const Value& obj, const Value& v) {
  TableRefObj* r = receiver<TableRefObj>(obj);
  // Null clears the table; any other value must be one that TableReader can read.
  if (!v.isNull() && !TableReader::Of(v)) raiseTypeMismatch("*Table", v);
  r->table = v;
}

void tableRefNew(RunFrame* f, const TypeObjPair&) {  // ( table -- ref )
  Stack<Value>& ds = f->ds();
  // TableReader decides what counts as a table, so the value is tested while still on the stack
  // and then kept as a plain Value.
  if (!TableReader::Of(ds.Peek())) raiseTypeMismatch("*Table", ds.Peek());
  Value t = ds.Pop();
  ds.Push(Value::object(makeRef<TableRefObj>(std::move(t))));
}

// ( handler index -- ): a callback that posts [row, col] with the view as
// the source.
lumo::CellCallback popCellCallback(RunFrame* f, TableViewObj* v) {
  // Takes the handler and its index off the stack now; the callback runs later and uses only what
  // it has captured.
  MintEventFn mint = popHandler(f);
  return [mint = std::move(mint), source = v->source](int64_t row, int64_t col) {
    mint(source->value(), {Value::integer(row), Value::integer(col)});
  };
}

void tableViewSetOnSelected(RunFrame* f, const TypeObjPair& p) {
  TableViewObj* v = receiverAs<TableViewObj>(p);
  v->view().setOnSelected(popCellCallback(f, v));
}

void tableViewSetOnUnselected(RunFrame* f, const TypeObjPair& p) {
  TableViewObj* v = receiverAs<TableViewObj>(p);
  v->view().setOnUnselected(popCellCallback(f, v));
}

void tableViewSetColumnWidth(RunFrame* f, const TypeObjPair& p) {  // ( col width -- )
  TableViewObj* v = receiverAs<TableViewObj>(p);
  Stack<Value>& ds = f->ds();
  // The width is on top: after pushing 2 and then 120, column 2 becomes 120 wide.
  int64_t width = popInt(ds);
  int64_t col = popInt(ds);
  v->view().setColumnWidth(col, double(width));
}

void tableViewSetColumnWidths(RunFrame* f, const TypeObjPair& p) {  // ( widths -- )
  TableViewObj* v = receiverAs<TableViewObj>(p);
  // A copy: the GUI thread never reads the script's list.
  std::vector<int64_t> widths = popObject<IntList>(f->ds())->items();
  v->view().setColumnWidths(std::move(widths));
}

void tableViewNew(RunFrame* f, const TypeObjPair&) {  // ( tableRef showHeader -- view )
  Stack<Value>& ds = f->ds();
  // The flag is on top of the reference. It goes to the record alone, as a refresh replaces only
  // the data.
  bool showHeader = popBool(ds);
  Ref<TableRefObj> ref = popObject<TableRefObj>(ds);
  auto rec = std::make_shared<lumo::TableView>(ref->Copy(), showHeader);
  ds.Push(Value::object(newViewObj<TableViewObj>(std::move(rec), std::move(ref))));
}

constexpr NativeMember kTableRefClassMethods[] = {{"new", tableRefNew}};
constexpr NativeMember kTableViewMethods[] = {
    {"setOnSelected", tableViewSetOnSelected},
    {"setOnUnselected", tableViewSetOnUnselected},
    {"setColumnWidth", tableViewSetColumnWidth},
    {"setColumnWidths", tableViewSetColumnWidths},
};
constexpr NativeMember kTableViewClassMethods[] = {{"new", tableViewNew}};

// ---------------------------------------------------------------- TreeRef, TreeView

Value treeRefTree(const Value& obj) {
  TreeRefObj* r = receiver<TreeRefObj>(obj);
  return r->tree ? Value::object(r->tree) : Value();
}
void setTreeRefTree(const Value& obj, const Value& v) {
  TreeRefObj* r = receiver<TreeRefObj>(obj);
  // Same rule as for a list: null clears the tree, and another type raises before anything is
  // changed.
  LumoTreeObj* t = v.objectAs<LumoTreeObj>();
  if (!t && !v.isNull()) raiseTypeMismatch("*LumoTree", v);
  r->tree = Ref<LumoTreeObj>(t);
}

void treeRefNew(RunFrame* f, const TypeObjPair&) {  // ( tree -- ref )
  Ref<LumoTreeObj> t = popObject<LumoTreeObj>(f->ds());
  f->ds().Push(Value::object(makeRef<TreeRefObj>(std::move(t))));
}

// ( handler index -- ): a callback that posts [node id], -1 for a uid that
// is no decimal integer, with the view as the source.
lumo::NodeCallback popNodeCallback(RunFrame* f, TreeViewObj* v) {
  // Serves both selecting and unselecting. The view names nodes by uid text, while the event
  // carries the integer: uid 17 posts 17.
  MintEventFn mint = popHandler(f);
  return [mint = std::move(mint), source = v->source](const std::string& uid) {
    mint(source->value(), {Value::integer(ParseUID(uid).value_or(-1))});
  };
}

void treeViewSetOnSelected(RunFrame* f, const TypeObjPair& p) {
  TreeViewObj* v = receiverAs<TreeViewObj>(p);
  v->view().setOnSelected(popNodeCallback(f, v));
}

void treeViewSetOnUnselected(RunFrame* f, const TypeObjPair& p) {
  TreeViewObj* v = receiverAs<TreeViewObj>(p);
  v->view().setOnUnselected(popNodeCallback(f, v));
}

void treeViewNew(RunFrame* f, const TypeObjPair&) {  // ( treeRef -- view )
  Ref<TreeRefObj> ref = popObject<TreeRefObj>(f->ds());
  // Copy flattens the tree here, on the script's side, so the view never walks the nodes
  // themselves.
  auto rec = std::make_shared<lumo::TreeView>(ref->Copy());
  f->ds().Push(Value::object(newViewObj<TreeViewObj>(std::move(rec), std::move(ref))));
}

constexpr NativeMember kTreeRefClassMethods[] = {{"new", treeRefNew}};
constexpr NativeMember kTreeViewMethods[] = {
    {"setOnSelected", treeViewSetOnSelected},
    {"setOnUnselected", treeViewSetOnUnselected},
};
constexpr NativeMember kTreeViewClassMethods[] = {{"new", treeViewNew}};

// ---------------------------------------------------------------- LumoTree, LumoTreeNode

Value treeRoot(const Value& obj) { return Value::object(receiver<LumoTreeObj>(obj)->root); }

// ( parent value -- node )
void pushNewNode(RunFrame* f, const TypeObjPair& p, bool isBranch) {
  LumoTreeObj* t = receiverAs<LumoTreeObj>(p);
  Stack<Value>& ds = f->ds();
  // The text is on top of the parent. The parent is held by a Ref, since it has left the stack by
  // the time NewNode uses it.
  std::string value = popText(ds);
  Ref<LumoTreeNodeObj> parent = popObject<LumoTreeNodeObj>(ds);
  ds.Push(Value::object(t->NewNode(*parent, std::move(value), isBranch)));
}

// The flag decides for good whether the node can take children: adding to a leaf raises.
void treeNewBranchNode(RunFrame* f, const TypeObjPair& p) { pushNewNode(f, p, true); }
void treeNewLeafNode(RunFrame* f, const TypeObjPair& p) { pushNewNode(f, p, false); }

void treeNew(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(makeRef<LumoTreeObj>())); }

Value nodeValue(const Value& obj) { return Value::string(receiver<LumoTreeNodeObj>(obj)->value); }
Value nodeId(const Value& obj) { return Value::integer(receiver<LumoTreeNodeObj>(obj)->id); }

constexpr NativeMember kTreeMethods[] = {
    {"newBranchNode", treeNewBranchNode},
    {"newLeafNode", treeNewLeafNode},
};
constexpr NativeMember kTreeClassMethods[] = {{"new", treeNew}};

}  // namespace

void registerListRefType() {
  Type* t = newWidgetType<ListRefObj>();
  t->registerProperty("list", "StringList", listRefList, setListRefList);
  t->registerNativeClassMethods(kListRefClassMethods);
  // The references, the tree and its nodes end in finishWidgetType; the views, which are shown on
  // a canvas, end in finishCanvasType.
  finishWidgetType<ListRefObj>(t);
}

void registerListViewType() {
  Type* t = newWidgetType<ListViewObj>();
  t->registerNativeMethods(kListViewMethods);
  t->registerNativeClassMethods(kListViewClassMethods);
  finishCanvasType<ListViewObj>(t);
}

void registerTableRefType() {
  Type* t = newWidgetType<TableRefObj>();
  // The setter makes a reference re-usable: a script can put another table behind an existing view
  // and then refresh it.
  t->registerProperty("table", "Table", tableRefTable, setTableRefTable);
  t->registerNativeClassMethods(kTableRefClassMethods);
  finishWidgetType<TableRefObj>(t);
}

void registerTableViewType() {
  Type* t = newWidgetType<TableViewObj>();
  t->registerNativeMethods(kTableViewMethods);
  t->registerNativeClassMethods(kTableViewClassMethods);
  finishCanvasType<TableViewObj>(t);
}

void registerTreeRefType() {
  Type* t = newWidgetType<TreeRefObj>();
  t->registerProperty("tree", "LumoTree", treeRefTree, setTreeRefTree);
  t->registerNativeClassMethods(kTreeRefClassMethods);
  finishWidgetType<TreeRefObj>(t);
}

void registerTreeViewType() {
  Type* t = newWidgetType<TreeViewObj>();
  t->registerNativeMethods(kTreeViewMethods);
  t->registerNativeClassMethods(kTreeViewClassMethods);
  finishCanvasType<TreeViewObj>(t);
}

void registerLumoTreeNodeType() {
  // Both properties lack a setter, so scripts can only read them. No constructor is registered
  // either: nodes come from a tree's root, newBranchNode and newLeafNode.
  Type* t = newWidgetType<LumoTreeNodeObj>();
  t->registerProperty("value", "String", nodeValue);
  t->registerProperty("id", "Int", nodeId);
  finishWidgetType<LumoTreeNodeObj>(t);
}

void registerLumoTreeType() {
  Type* t = newWidgetType<LumoTreeObj>();
  // The root is read-only too. A script reaches it here to pass it as the first parent to
  // newBranchNode or newLeafNode.
  t->registerProperty("root", "LumoTreeNode", treeRoot);
  t->registerNativeMethods(kTreeMethods);
  t->registerNativeClassMethods(kTreeClassMethods);
  finishWidgetType<LumoTreeObj>(t);
}

}  // namespace wexel::gui
