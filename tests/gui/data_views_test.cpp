// The list, table and tree views and the string tree: operand checks, the
// tree's numbering, the text a table view shows for each cell, the events
// that selections post, and a view that follows its data only at a
// refresh, never reading past what it copied.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QTableView>
#include <QTreeView>
#include <QWidget>
#include <string>
#include <vector>

#include "internal/core/lib/collections/table.h"
#include "internal/core/value/error.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/type_registrar.h"
#include "tests/gui/shell_harness.h"
#include "wexelgui/lumoui/data_view_types.h"
#include "wexelgui/qt/data_views.h"
#include "wexelgui/qt/widget.h"
#include "wexelgui/shell.h"

using namespace wexel;
using namespace wexel::gui;
using namespace wexel::gui::testing;

namespace {

// Shows the script's view `view` in a window titled `title`; answers the
// first Qt widget of class V in it once the window is shown.
template <class V>
V* shownView(const std::string& title, const std::string& view) {
  EXPECT_EQ(respondTo("App.app \"" + title + "\" Window.new^ const: win" + title + "  " + view + " win" + title +
                      ".setContent^  win" + title + ".show^"),
            "(ok)\n");
  V* found = nullptr;
  waitFor([&] {
    for (auto& w : lumo::openWindows())
      if (w->qwidget()->windowTitle() == QString::fromStdString(title) && w->qwidget()->isVisible())
        found = w->qwidget()->findChild<V*>();
    return found != nullptr;
  });
  return found;
}

bool waitForLen(const std::string& list, int n) {
  std::string want = std::to_string(n) + "\n";
  return waitFor([&] { return respondTo(list + ".len $") == want; });
}

// The params of event i of the script's List `list`, each followed by a
// space.
std::string paramsOf(const std::string& list, int i) {
  static bool defined = false;
  if (!defined) respondTo(": showParams foreach i $ sp /foreach ;");
  defined = true;
  return respondTo(std::to_string(i) + " " + list + "@().params showParams");
}

std::string text(const QAbstractItemModel* m, const QModelIndex& i) { return m->data(i).toString().toStdString(); }

// As a click does: the item becomes the current one too.
void select(QAbstractItemView* v, const QModelIndex& i) {
  v->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
}

TEST_F(ShellOffscreen, DataViewOperandChecks) {
  respondTo("( \"a\" s) ListRef.new^ const: lr0  lr0 ListView.new^ const: lv0  LumoTree.new^ const: lt0 "
            "{ 0 \"a\" } Table.newFromDynamicObject^ TableRef.new^ const: tr0  tr0 true TableView.new^ const: tv0 "
            "lt0 TreeRef.new^ const: trr0  List.new^ const: sink0");
  struct Case {
    const char* line;
    const char* want;
  };
  const Case cases[] = {
      {"\"a\" ListRef.new^", "expected *StringList, got String"},
      {"( \"a\" ) ListRef.new^", "expected *StringList, got *List"},
      {"null ListRef.new^", "expected *StringList, got <nil>"},
      {"lr0 ListRef.new^", "expected *StringList, got *ListRef"},
      {"tr0 ListView.new^", "expected *ListRef, got *TableRef"},
      {"3 sink0.append~ lv0.setOnSelected^", "expected Int, got *MethodRef"},
      {"3 0 lv0.setOnSelected^", "expected MethodRef, got Int"},
      {"3 TableRef.new^", "expected *Table, got Int"},
      {"null TableRef.new^", "expected *Table, got <nil>"},
      {"tr0 1 TableView.new^", "expected Bool, got Int"},
      {"lr0 true TableView.new^", "expected *TableRef, got *ListRef"},
      {"0 2.0 tv0.setColumnWidth^", "expected Int, got Float"},
      {"\"0\" 20 tv0.setColumnWidth^", "expected Int, got String"},
      {"( 1 2 ) tv0.setColumnWidths^", "expected *IntList, got *List"},
      {"null 0 tv0.setOnUnselected^", "expected MethodRef, got <nil>"},
      {"null TreeRef.new^", "expected *LumoTree, got <nil>"},
      {"lt0.root TreeRef.new^", "expected *LumoTree, got *LumoTreeNode"},
      {"lr0 TreeView.new^", "expected *TreeRef, got *ListRef"},
      {"lt0.root 5 lt0.newLeafNode^", "expected String, got Int"},
      {"\"r\" \"x\" lt0.newBranchNode^", "expected *LumoTreeNode, got String"},
      {"3 trr0.tree!", "LumoTree.checkCoerceType: expected LumoTree or nil, got Int"},
      {"( \"a\" ) lr0.list!", "StringList.checkCoerceType: expected StringList or nil, got *List"},
      {"lt0 tr0.table!", "Table.checkCoerceType: expected Table or nil, got *LumoTree"},
      {"lt0.root const: rt0  5 rt0.id!", "PropertyMetadata.SetValue: read-only \"id\""},
      {"\"x\" lt0.root!", "PropertyMetadata.SetValue: read-only \"root\""},
  };
  for (const Case& c : cases) {
    std::string r = respondTo(c.line);
    std::string out = Shell().stdoutLog.ToString();
    EXPECT_NE(out.rfind(c.want), std::string::npos) << c.line << "\n" << r;
  }
  // The references hand back what they hold; null lets go of it.
  EXPECT_EQ(respondTo("lr0.list.len $ sp null lr0.list! lr0.list Null? $ sp trr0.tree.root.value $ sp "
                      "null tr0.table! tr0.table Null? $ sp lv0.visible $"),
            "1 true Root true true\n");
}

// Each type's members in their order (the Canvas mixin's after a view's
// own), every one documented by the library, and the types' places in the
// catalog.
TEST_F(ShellOffscreen, DataViewTypesMembersDocsAndOrder) {
  TypeRegistrar* reg = GetTypeRegistrar();
  struct Case {
    const char* type;
    const char* members;  // properties | methods | class methods
  };
  const Case cases[] = {
      {"ListRef", "list | | new"},
      {"ListView", "visible | setOnSelected refresh | new"},
      {"TableRef", "table | | new"},
      {"TableView", "visible | setOnSelected setOnUnselected setColumnWidth setColumnWidths refresh | new"},
      {"TreeRef", "tree | | new"},
      {"TreeView", "visible | setOnSelected setOnUnselected refresh | new"},
      {"LumoTreeNode", "value id | |"},
      {"LumoTree", "root | newBranchNode newLeafNode | new"},
  };
  std::string undocumented;
  int64_t last = 0;
  for (const Case& c : cases) {
    const Type* t = reg->Get(c.type);
    ASSERT_NE(t, nullptr) << c.type;
    std::string members;
    auto list = [&](const auto* table, const char* sep) {
      if (table)
        for (const auto& m : table->items()) {
          members += m.Name + " ";
          if (m.Value->Doc().empty() && m.Name != "visible" && m.Name != "refresh")
            undocumented += std::string(c.type) + "#" + m.Name + " ";
        }
      members += sep;
    };
    list(t->propertyMetadata, "| ");
    list(t->methodMetadata, "| ");
    list(t->classMethodMetadata, "");
    EXPECT_EQ(members, std::string(c.members) + " ") << c.type;
    EXPECT_GT(t->TypeIdx(), last) << c.type;
    last = t->TypeIdx();
  }
  EXPECT_EQ(undocumented, "");
  EXPECT_LT(reg->Get("ListView")->TypeIdx(), reg->Get("Menu")->TypeIdx());
  EXPECT_GT(reg->Get("TableRef")->TypeIdx(), reg->Get("Split")->TypeIdx());
  EXPECT_LT(reg->Get("LumoTree")->TypeIdx(), reg->Get("Window")->TypeIdx());
}

TEST_F(ShellOffscreen, LumoTreeNumbersNodesAndRefusesChildrenOfLeaves) {
  EXPECT_EQ(respondTo("LumoTree.new^ const: t  t.root.id $ sp t.root.value $ sp "
                      "t.root \"a\" t.newLeafNode^ const: leaf  leaf.id $ sp leaf.value $"),
            "0 Root 1 a\n");
  respondTo("leaf \"b\" t.newLeafNode^");
  EXPECT_NE(Shell().stdoutLog.ToString().rfind("Cannot add child to a leaf node"), std::string::npos);
  // The failed node used up id 2.
  EXPECT_EQ(respondTo("t.root \"c\" t.newBranchNode^ .id $"), "3\n");
}

// What a view asks the tree reference: by uid, with unknown and malformed
// uids naming no node; a node whose parent was a leaf keeps its id and is
// found by it, though no node has it as a child.
TEST(DataViews, TreeRefAnswersByUid) {
  auto tree = makeRef<LumoTreeObj>();
  TreeRefObj ref(tree);
  EXPECT_TRUE(ref.IsBranch("0"));
  EXPECT_TRUE(ref.ChildUIDs("0").empty());
  Ref<LumoTreeNodeObj> a = tree->NewNode(*tree->root, "a", false);
  EXPECT_EQ(a->id, 1);
  EXPECT_THROW(tree->NewNode(*a, "b", true), Fault);
  Ref<LumoTreeNodeObj> c = tree->NewNode(*tree->root, "c", true);
  EXPECT_EQ(c->id, 3);
  EXPECT_EQ(ref.Label("2"), "b");
  EXPECT_TRUE(ref.IsBranch("2"));
  EXPECT_EQ(ref.ChildUIDs("0"), (std::vector<std::string>{"1", "3"}));
  EXPECT_TRUE(ref.ChildUIDs("1").empty());
  EXPECT_FALSE(ref.IsBranch("1"));
  for (const char* uid : {"x", "", "99", "1x", "-1", " 1"}) {
    EXPECT_FALSE(ref.IsBranch(uid)) << uid;
    EXPECT_EQ(ref.Label(uid), "") << uid;
  }
  EXPECT_EQ(ParseUID("+3"), 3);
  EXPECT_EQ(ParseUID("-7"), -7);
  EXPECT_EQ(ParseUID("99999999999999999999"), std::nullopt);

  // The shape a view shows: the failed node is nobody's child.
  lumo::TreeShape s = ref.Copy();
  ASSERT_EQ(s.nodes.size(), 3u);
  EXPECT_EQ(s.nodes[0].children, (std::vector<size_t>{1, 2}));
  EXPECT_EQ(s.nodes[2].uid, "3");
  EXPECT_EQ(s.nodes[2].label, "c");
  EXPECT_TRUE(s.nodes[2].branch);
  EXPECT_EQ(s.nodes[2].row, 1);

  // A node added under another tree's node can name itself as its own
  // descendant in this tree: the shape shows each uid once and ends.
  auto other = makeRef<LumoTreeObj>();
  other->NewNode(*c, "loop", false);  // id 1 of the other tree, under c
  s = ref.Copy();
  EXPECT_EQ(s.nodes.size(), 3u);
  EXPECT_EQ(TreeRefObj(nullptr).Copy().nodes.size(), 0u);
}

// The text of each place of a table with the columns a and b: cells, column
// names (row -1) and row numbers (col -1).
TEST_F(ShellOffscreen, CellStringOfCellsNamesAndRowNumbers) {
  Ref<DynamicObject> proto = NewDynamicObject();
  proto->Set("a", Value::integer(0));
  proto->Set("b", Value::integer(0));
  Ref<Table> table = NewTableFromDynamicObject(proto.get());
  auto row = [&](Value a, Value b) {
    Ref<DynamicObject> r = NewDynamicObject();
    r->Set("a", std::move(a));
    r->Set("b", std::move(b));
    table->Append(Value::object(r));
  };
  row(Value::integer(7), Value::floating(2.5));
  row(Value(), Value::string("x"));
  std::optional<TableReader> t = TableReader::Of(Value::object(table));
  ASSERT_TRUE(t);
  struct Case {
    int64_t row, col;
    const char* want;
  };
  const Case cases[] = {
      {-1, 0, "a"}, {-1, 1, "b"}, {-1, 5, ""}, {-1, -1, ""}, {0, -1, "1"}, {9, -1, "10"},
      {0, 0, "7"},  {0, 1, "2.5"}, {1, 0, ""},  {1, 1, "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(CellString(t, c.row, c.col), c.want) << c.row << ", " << c.col;
  EXPECT_THROW(CellString(t, 2, 0), Fault);
  EXPECT_EQ(CellString(std::nullopt, 0, 0), "");

  // A row the table cannot read shows as empty cells in a view's copy.
  table->Append(Value::integer(3));
  TableRefObj ref(Value::object(table));
  lumo::TableText copy = ref.Copy();
  ASSERT_EQ(copy.rows, 3u);
  EXPECT_EQ(copy.cell(0, 1), "2.5");
  EXPECT_EQ(copy.cell(2, 0), "");
  EXPECT_EQ(copy.header.at(1), "b");
  EXPECT_EQ(TableRefObj(Value()).Copy().rows, 0u);
}

TEST_F(ShellOffscreen, ListViewPostsRowsAndFollowsItsListAtRefresh) {
  respondTo("List.new^ const: got  ( \"alpha\" \"beta\" \"gamma\" s) const: names  names ListRef.new^ const: lr "
            "lr ListView.new^ const: lv  got.append~ 4 lv.setOnSelected^");
  auto* q = shownView<QListView>("Lists", "lv");
  ASSERT_NE(q, nullptr);
  QAbstractItemModel* m = q->model();
  ASSERT_EQ(m->rowCount(), 3);
  EXPECT_EQ(text(m, m->index(2, 0)), "gamma");

  select(q, m->index(2, 0));
  ASSERT_TRUE(waitForLen("got", 1));
  EXPECT_EQ(paramsOf("got", 0), "2 \n");
  EXPECT_EQ(respondTo("0 got@().index $ sp 0 got@().source .visible $"), "4 true\n");

  // Rows a script adds show at the refresh, not before; the row picked
  // stays picked, and nothing is posted.
  respondTo("\"delta\" names.append^");
  EXPECT_EQ(m->rowCount(), 3);
  respondTo("lv.refresh^");
  ASSERT_TRUE(waitFor([&] { return m->rowCount() == 4; }));
  EXPECT_EQ(text(m, m->index(3, 0)), "delta");
  EXPECT_TRUE(q->selectionModel()->isSelected(m->index(2, 0)));
  // The user's unselecting leaves no row: the handler hears -1.
  q->selectionModel()->select(m->index(2, 0), QItemSelectionModel::Deselect);
  ASSERT_TRUE(waitForLen("got", 2));
  EXPECT_EQ(paramsOf("got", 1), "-1 \n");
  // Row 0 picked and removed: row 0, still picked, now shows the next
  // row, and the handler hears [0] as if the user had picked it.
  select(q, m->index(0, 0));
  ASSERT_TRUE(waitForLen("got", 3));
  respondTo("0 names.deleteAt^ lv.refresh^");
  ASSERT_TRUE(waitFor([&] { return m->rowCount() == 3; }));
  EXPECT_EQ(text(m, m->index(0, 0)), "beta");
  EXPECT_TRUE(q->selectionModel()->isSelected(m->index(0, 0)));
  ASSERT_TRUE(waitForLen("got", 4));
  EXPECT_EQ(paramsOf("got", 3), "0 \n");
  select(q, m->index(1, 0));
  ASSERT_TRUE(waitForLen("got", 5));
  EXPECT_EQ(paramsOf("got", 4), "1 \n");

  // A list that shrinks under a view that has read it: an index Qt made
  // before reads "", and drawing the view does not fault. The row picked
  // (row 1) is gone, and the handler hears -1.
  QModelIndex stale = m->index(2, 0);
  respondTo("names.clear^ \"one\" names.append^ lv.refresh^");
  ASSERT_TRUE(waitFor([&] { return m->rowCount() == 1; }));
  EXPECT_EQ(text(m, stale), "");
  EXPECT_EQ(text(m, m->index(0, 0)), "one");
  EXPECT_FALSE(q->grab().isNull());
  ASSERT_TRUE(waitForLen("got", 6));
  EXPECT_EQ(paramsOf("got", 5), "-1 \n");
  EXPECT_FALSE(q->selectionModel()->hasSelection());

  // A reference without a list shows no rows.
  respondTo("null lr.list! lv.refresh^");
  ASSERT_TRUE(waitFor([&] { return m->rowCount() == 0; }));
  EXPECT_EQ(respondTo("got.len $"), "6\n");
}

TEST_F(ShellOffscreen, TableViewPostsCellsAndSetsColumnWidths) {
  respondTo("List.new^ const: sel  List.new^ const: unsel "
            "{ 0 \"a\" 0 \"b\" 0 \"c\" } Table.newFromDynamicObject^ const: tb "
            "{ 1 \"a\" 2.5 \"b\" \"x\" \"c\" } tb.append^  { null \"a\" true \"b\" 3 \"c\" } tb.append^ "
            "tb TableRef.new^ const: tr  tr true TableView.new^ const: tv "
            "sel.append~ 1 tv.setOnSelected^  unsel.append~ 2 tv.setOnUnselected^");
  auto* q = shownView<QTableView>("Tables", "tv");
  ASSERT_NE(q, nullptr);
  QAbstractItemModel* m = q->model();
  ASSERT_EQ(m->rowCount(), 2);
  ASSERT_EQ(m->columnCount(), 3);
  EXPECT_EQ(text(m, m->index(0, 1)), "2.5");
  EXPECT_EQ(text(m, m->index(1, 0)), "");
  EXPECT_EQ(text(m, m->index(1, 1)), "true");
  EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), "c");
  EXPECT_TRUE(m->headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(q->horizontalHeader()->isHidden());
  EXPECT_TRUE(q->verticalHeader()->isHidden());
  const int templ = lumo::TableView::templateWidth(*q);
  EXPECT_EQ(q->columnWidth(2), templ);

  select(q, m->index(1, 0));
  ASSERT_TRUE(waitForLen("sel", 1));
  EXPECT_EQ(paramsOf("sel", 0), "1 0 \n");
  select(q, m->index(0, 2));
  ASSERT_TRUE(waitForLen("sel", 2));
  ASSERT_TRUE(waitForLen("unsel", 1));
  EXPECT_EQ(paramsOf("unsel", 0), "1 0 \n");
  EXPECT_EQ(paramsOf("sel", 1), "0 2 \n");
  EXPECT_EQ(respondTo("0 unsel@().index $ sp 1 sel@().index $"), "2 1\n");

  // Widths: a list sets the columns it reaches and leaves the others; one
  // column beyond the table changes nothing.
  respondTo("IntList.new^ const: ws  100 ws.append^ 50 ws.append^  ws tv.setColumnWidths^  9 10 tv.setColumnWidth^");
  ASSERT_TRUE(waitFor([&] { return q->columnWidth(1) == 50; }));
  EXPECT_EQ(q->columnWidth(0), 100);
  EXPECT_EQ(q->columnWidth(2), templ);
  respondTo("2 70 tv.setColumnWidth^");
  ASSERT_TRUE(waitFor([&] { return q->columnWidth(2) == 70; }));

  // Rows added show at the refresh; another table with fewer columns too.
  respondTo("{ 4 \"a\" 5 \"b\" 6 \"c\" } tb.append^ tv.refresh^");
  ASSERT_TRUE(waitFor([&] { return m->rowCount() == 3; }));
  EXPECT_EQ(text(m, m->index(2, 2)), "6");
  respondTo("{ \"only\" \"z\" } Table.newFromDynamicObject^ tr.table!  tv.refresh^");
  ASSERT_TRUE(waitFor([&] { return m->rowCount() == 0 && m->columnCount() == 1; }));
  EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "z");
  EXPECT_FALSE(q->grab().isNull());

  // Without a header row.
  auto* bare = shownView<QTableView>("Bare", "tr false TableView.new^");
  ASSERT_NE(bare, nullptr);
  EXPECT_TRUE(bare->horizontalHeader()->isHidden());
}

TEST_F(ShellOffscreen, TreeViewPostsNodeIdsAndKeepsOpenBranchesAtRefresh) {
  respondTo("List.new^ const: picked  List.new^ const: dropped  LumoTree.new^ const: t "
            "t.root \"a\" t.newBranchNode^ const: a  a \"x\" t.newLeafNode^ drop  t.root \"b\" t.newLeafNode^ drop "
            "t TreeRef.new^ const: tref  tref TreeView.new^ const: tv "
            "picked.append~ 5 tv.setOnSelected^  dropped.append~ 6 tv.setOnUnselected^");
  auto* q = shownView<QTreeView>("Trees", "tv");
  ASSERT_NE(q, nullptr);
  QAbstractItemModel* m = q->model();
  ASSERT_EQ(m->rowCount(), 2);
  QModelIndex na = m->index(0, 0), nb = m->index(1, 0);
  EXPECT_EQ(text(m, na), "a");
  EXPECT_TRUE(m->hasChildren(na));
  EXPECT_FALSE(m->hasChildren(nb));
  ASSERT_EQ(m->rowCount(na), 1);
  QModelIndex nx = m->index(0, 0, na);
  EXPECT_EQ(text(m, nx), "x");
  EXPECT_EQ(m->parent(nx), na);

  select(q, nb);
  ASSERT_TRUE(waitForLen("picked", 1));
  EXPECT_EQ(paramsOf("picked", 0), "3 \n");
  q->expand(na);
  select(q, nx);
  ASSERT_TRUE(waitForLen("picked", 2));
  ASSERT_TRUE(waitForLen("dropped", 1));
  EXPECT_EQ(paramsOf("dropped", 0), "3 \n");
  EXPECT_EQ(paramsOf("picked", 1), "2 \n");
  EXPECT_EQ(respondTo("1 picked@().index $ sp 0 dropped@().index $"), "5 6\n");

  // A node added under the open branch shows at the refresh; the branch
  // stays open and the selection stays on its node.
  respondTo("a \"y\" t.newLeafNode^ drop");
  EXPECT_EQ(m->rowCount(m->index(0, 0)), 1);
  respondTo("tv.refresh^");
  ASSERT_TRUE(waitFor([&] { return m->rowCount(m->index(0, 0)) == 2; }));
  EXPECT_TRUE(q->isExpanded(m->index(0, 0)));
  EXPECT_EQ(text(m, m->index(1, 0, m->index(0, 0))), "y");
  QModelIndexList chosen = q->selectionModel()->selectedIndexes();
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(text(m, chosen[0]), "x");

  // Another tree: the old open branch and selection go, nothing faults,
  // and the node that lost the selection is reported.
  respondTo("LumoTree.new^ tref.tree!  tv.refresh^");
  ASSERT_TRUE(waitFor([&] { return m->rowCount() == 0; }));
  EXPECT_EQ(text(m, nx), "");
  EXPECT_FALSE(q->grab().isNull());
  ASSERT_TRUE(waitForLen("dropped", 2));
  EXPECT_EQ(paramsOf("dropped", 1), "2 \n");
}

// A refresh over changed data, for each view: the row, cell or node picked
// stays picked while the new copy still has it. When it still shows what it
// showed (a list's row its text, a table's cell its row's cells and its
// column's name, a tree's node its label and expander), nothing is posted; when it shows
// something else, the selected handler hears it as if the user had picked
// it. Once it is gone nothing shows picked and the view posts what the
// user's own unselecting posts (a list's selected handler -1, a table's or
// a tree's unselected handler the cell or the node). In the lines, # stands
// for the case's number, so each case has names of its own: d# the data,
// r# its reference, v# the view, on# and off# the events of its selected
// and unselected handlers.
TEST_F(ShellOffscreen, RefreshKeepsTheSelectionWhileItsItemExists) {
  const std::string setup[] = {
      // list: rows a b c
      "( \"a\" \"b\" \"c\" s) const: d#  d# ListRef.new^ const: r#  r# ListView.new^ const: v#",
      // table: columns a b, rows (1 2) (3 4)
      "{ 0 \"a\" 0 \"b\" } Table.newFromDynamicObject^ const: d#  { 1 \"a\" 2 \"b\" } d#.append^ "
      "{ 3 \"a\" 4 \"b\" } d#.append^  d# TableRef.new^ const: r#  r# true TableView.new^ const: v#",
      // tree: a (id 1) holding x (id 2), then b (id 3)
      "LumoTree.new^ const: d#  d#.root \"a\" d#.newBranchNode^ const: a#  a# \"x\" d#.newLeafNode^ drop "
      "d#.root \"b\" d#.newLeafNode^ drop  d# TreeRef.new^ const: r#  r# TreeView.new^ const: v#",
  };
  enum Kind { List, Table, Tree };
  struct Case {
    Kind kind;
    const char* pick;    // the text of the item the user picks
    const char* change;  // the script's change, before v#.refresh^
    const char* kept;    // the text picked after the refresh; null: gone
    const char* on;      // the params the refresh posts to on#; null: none
    const char* off;     // the params it posts to off#; null: none
  };
  // A table over column a alone, rows (7) (8); one with columns a and c,
  // rows (1 2) (3 4).
  const std::string onlyA =
      "{ 0 \"a\" } Table.newFromDynamicObject^ const: e#  { 7 \"a\" } e#.append^  { 8 \"a\" } e#.append^  e# r#.table!";
  const std::string renamedB =
      "{ 0 \"a\" 0 \"c\" } Table.newFromDynamicObject^ const: e#  { 1 \"a\" 2 \"c\" } e#.append^ "
      "{ 3 \"a\" 4 \"c\" } e#.append^  e# r#.table!";
  const Case cases[] = {
      {List, "b", "", "b", nullptr, nullptr},
      {List, "b", "\"d\" d#.append^", "b", nullptr, nullptr},
      {List, "b", "\"z\" 2 d#!()", "b", nullptr, nullptr},
      {List, "b", "\"z\" 1 d#!()", "z", "1 ", nullptr},
      {List, "b", "1 d#.deleteAt^", "c", "1 ", nullptr},  // the next row takes its place
      {List, "b", "0 d#.deleteAt^", "c", "1 ", nullptr},
      {List, "a", "( \"z\" s) r#.list!", "z", "0 ", nullptr},
      {List, "a", "( \"a\" \"q\" s) r#.list!", "a", nullptr, nullptr},
      {List, "c", "2 d#.deleteAt^", nullptr, "-1 ", nullptr},
      {List, "a", "d#.clear^", nullptr, "-1 ", nullptr},
      {List, "a", "null r#.list!", nullptr, "-1 ", nullptr},
      {Table, "4", "", "4", nullptr, nullptr},
      {Table, "4", "{ 5 \"a\" 6 \"b\" } d#.append^", "4", nullptr, nullptr},
      {Table, "4", "0 d#.at^ const: w#  9 w#.a!", "4", nullptr, nullptr},
      {Table, "2", "0 d#.at^ const: w#  9 w#.a!", "2", "0 1 ", nullptr},  // another cell of its row
      {Table, "1", "0 d#.rows.deleteAt^", "3", "0 0 ", nullptr},
      {Table, "3", "1 d#.rows.deleteAt^", nullptr, nullptr, "1 0 "},
      {Table, "3", onlyA.c_str(), "8", "1 0 ", nullptr},
      {Table, "4", onlyA.c_str(), nullptr, nullptr, "1 1 "},  // column 1 went
      {Table, "4", renamedB.c_str(), "4", "1 1 ", nullptr},
      {Table, "4", "{ 0 \"a\" 0 \"b\" } Table.newFromDynamicObject^ r#.table!", nullptr, nullptr, "1 1 "},
      {Table, "2", "null r#.table!", nullptr, nullptr, "0 1 "},
      {Tree, "x", "", "x", nullptr, nullptr},
      {Tree, "x", "a# \"y\" d#.newLeafNode^ drop", "x", nullptr, nullptr},
      {Tree, "b", "d#.root \"c\" d#.newBranchNode^ drop", "b", nullptr, nullptr},
      // Another tree whose node 2 shows another text (the node renamed),
      // the same text, the same text with an expander, or no node 2 (the
      // node removed).
      {Tree, "x",
       "LumoTree.new^ const: e#  e#.root \"p\" e#.newLeafNode^ drop  e#.root \"q\" e#.newLeafNode^ drop  e# r#.tree!",
       "q", "2 ", nullptr},
      {Tree, "x",
       "LumoTree.new^ const: e#  e#.root \"p\" e#.newLeafNode^ drop  e#.root \"x\" e#.newLeafNode^ drop  e# r#.tree!",
       "x", nullptr, nullptr},
      {Tree, "x",
       "LumoTree.new^ const: e#  e#.root \"p\" e#.newLeafNode^ drop  e#.root \"x\" e#.newBranchNode^ drop  e# r#.tree!",
       "x", "2 ", nullptr},
      {Tree, "x", "LumoTree.new^ const: e#  e#.root \"p\" e#.newLeafNode^ drop  e# r#.tree!", nullptr, nullptr, "2 "},
      {Tree, "b", "null r#.tree!", nullptr, nullptr, "3 "},
  };
  // A label no window shows: setting its visibility posts work that runs
  // after everything posted before it, and the getter tells when it has.
  respondTo("\"\" Label.new^ const: mark");
  bool markShown = true;
  auto settled = [&] {
    markShown = !markShown;
    std::string want = markShown ? "true" : "false";
    respondTo(want + " mark.visible!");
    return waitFor([&] { return respondTo("mark.visible $") == want + "\n"; });
  };

  int n = 0;
  for (const Case& c : cases) {
    std::string id = std::to_string(n++);
    auto named = [&](std::string line) {
      for (size_t at; (at = line.find('#')) != std::string::npos;) line.replace(at, 1, id);
      return line;
    };
    SCOPED_TRACE("case " + id + ": " + named(c.change));
    respondTo(named(setup[c.kind] + "  List.new^ const: on#  List.new^ const: off#  on#.append~ 1 v#.setOnSelected^"));
    if (c.kind != List) respondTo(named("off#.append~ 2 v#.setOnUnselected^"));
    QAbstractItemView* q = nullptr;
    const std::string title = "Refresh" + id;
    if (c.kind == List) q = shownView<QListView>(title, "v" + id);
    if (c.kind == Table) q = shownView<QTableView>(title, "v" + id);
    if (c.kind == Tree) q = shownView<QTreeView>(title, "v" + id);
    ASSERT_NE(q, nullptr);
    QAbstractItemModel* m = q->model();
    QModelIndexList picked = m->match(m->index(0, 0), Qt::DisplayRole, c.pick, 1,
                                      Qt::MatchExactly | Qt::MatchRecursive | Qt::MatchWrap);
    // match() walks one column; a table's other column is searched too.
    if (picked.isEmpty() && c.kind == Table)
      picked = m->match(m->index(0, 1), Qt::DisplayRole, c.pick, 1, Qt::MatchExactly);
    ASSERT_EQ(picked.size(), 1);
    select(q, picked[0]);
    ASSERT_TRUE(waitForLen(named("on#"), 1));

    respondTo(named(std::string(c.change) + "  v#.refresh^"));
    ASSERT_TRUE(settled());
    QModelIndexList now = q->selectionModel()->selectedIndexes();
    if (c.kept) {
      ASSERT_EQ(now.size(), 1);
      EXPECT_EQ(text(m, now[0]), c.kept);
    } else {
      EXPECT_TRUE(now.isEmpty());
    }
    if (c.on) {
      ASSERT_TRUE(waitForLen(named("on#"), 2));
      EXPECT_EQ(paramsOf(named("on#"), 1), std::string(c.on) + "\n");
    }
    if (c.off) {
      ASSERT_TRUE(waitForLen(named("off#"), 1));
      EXPECT_EQ(paramsOf(named("off#"), 0), std::string(c.off) + "\n");
    }
    EXPECT_EQ(respondTo(named("on#.len $ sp off#.len $")),
              std::to_string(c.on ? 2 : 1) + " " + std::to_string(c.off ? 1 : 0) + "\n");
    respondTo(named("winRefresh#.hide^"));
  }
}

}  // namespace
