// A parsed HTML page (HTML5 parsing rules, through gumbo) and read-only access to its elements.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;

namespace korvel_parser::html {

class Selector;
struct ParsedTree;

// One element of a parsed document: a small handle that keeps the parsed page alive.
class Element {
 public:
  // The tag name in lower case ("div", "a", or a custom element's own name).
  std::string tag_name() const;
  // The attribute's value as the parser gives it (character references decoded, not trimmed);
  // the name is matched without regard to ASCII case.
  std::optional<std::string_view> attr(std::string_view name) const;
  bool has_attr(std::string_view name) const { return attr(name).has_value(); }

  // The text of every text node below the element, in document order, joined with nothing between.
  std::string raw_text() const;
  // The raw text with Unicode white space trimmed from both ends; inner white space stays.
  std::string text() const;

  // The elements below this one (not the element itself) that match, in document order. The
  // selector's combinators may reach above this element, as in a page's querySelectorAll.
  std::vector<Element> select(const Selector& selector) const;
  std::optional<Element> select_first(const Selector& selector) const;

  const GumboInternalNode* node() const noexcept { return node_; }
  bool operator==(const Element& other) const noexcept { return node_ == other.node_; }

 private:
  friend class Document;
  Element(std::shared_ptr<const ParsedTree> tree, const GumboInternalNode* node)
      : tree_(std::move(tree)), node_(node) {}
  std::shared_ptr<const ParsedTree> tree_;
  const GumboInternalNode* node_;
};

// A parsed page; copies share it. Elements taken from it keep it alive on their own.
class Document {
 public:
  // A whole page. Never fails: the HTML5 rules give every input a tree.
  static Document parse(std::string_view html);
  // A fragment, parsed as the content of a body element (what a site's JSON answer carries).
  static Document parse_fragment(std::string_view html);

  // The root element (html).
  Element root() const;
  // Every element of the document that matches, the root included, in document order.
  std::vector<Element> select(const Selector& selector) const;
  std::optional<Element> select_first(const Selector& selector) const;

 private:
  explicit Document(std::shared_ptr<const ParsedTree> tree) : tree_(std::move(tree)) {}
  static Document build(std::string_view html, bool fragment);
  std::shared_ptr<const ParsedTree> tree_;
};

}  // namespace korvel_parser::html
