#include "parser/net/url.hpp"

#include <gtest/gtest.h>

namespace {

using korvel_parser::url::form_urlencoded;
using korvel_parser::url::proxy_url;

TEST(FormUrlencoded, SerialisesFieldsInOrder) {
  EXPECT_EQ(form_urlencoded({}), "");
  EXPECT_EQ(form_urlencoded({{"b", "2"}, {"a", "1"}}), "b=2&a=1");
  EXPECT_EQ(form_urlencoded({{"q", "Ван Пис"}}), "q=%D0%92%D0%B0%D0%BD+%D0%9F%D0%B8%D1%81");
  EXPECT_EQ(form_urlencoded({{"k", "a*b-c.d_e~f"}}), "k=a*b-c.d_e%7Ef");
  EXPECT_EQ(form_urlencoded({{"a&b", "c=d+e%"}}), "a%26b=c%3Dd%2Be%25");
  EXPECT_EQ(form_urlencoded({{"empty", ""}, {"", "x"}}), "empty=&=x");
  EXPECT_EQ(form_urlencoded({{"nl", "a\r\nb"}}), "nl=a%0D%0Ab");
}

TEST(ProxyUrl, ReadsTheSetting) {
  struct Case {
    std::string text;
    std::string url;
  };
  const Case cases[] = {
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"localhost:8080", "http://localhost:8080"},
      {"proxy.example", "http://proxy.example"},
      {"socks5://127.0.0.1", "socks5://127.0.0.1:1080"},
      {"socks4a://10.0.0.1", "socks4a://10.0.0.1:1080"},
      {"socks5h://127.0.0.1:9050", "socks5h://127.0.0.1:9050"},
      {"http://user:secret@proxy.example:8080", "http://user:secret@proxy.example:8080"},
  };
  for (const auto& c : cases) {
    auto r = proxy_url(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().full();
    EXPECT_EQ(*r, c.url) << c.text;
  }
}

TEST(ProxyUrl, RefusesWhatIsNoUrl) {
  // A scheme and a broken rest is reported as it is, without trying "http://" in front.
  for (std::string text : {"http://[::1", "http://exa mple:80", "http://host:port", "::::", ""}) {
    auto r = proxy_url(text);
    ASSERT_FALSE(r) << text << " read as " << *r;
    EXPECT_FALSE(r.error().message().empty());
  }
}

}  // namespace
