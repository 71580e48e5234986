// Items of the table service: a map from attribute name to a typed value. Texts (S) and numbers
// (N, kept as their text) are what callers read; any other type is kept as the service sent it,
// so it goes back unchanged (for example inside a page's last evaluated key).
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace aws {

class AttributeValue {
public:
    enum class Type { S, N, Other };

    AttributeValue() = default;
    static AttributeValue S(std::string text);
    static AttributeValue N(std::string number);
    static AttributeValue N(long long number);

    Type type() const { return m_type; }
    bool isS() const { return m_type == Type::S; }
    bool isN() const { return m_type == Type::N; }
    // The text of an S or N value; empty for other types.
    const std::string& text() const { return m_text; }

    // {"S": "..."}, {"N": "..."} or the other value as it came.
    nlohmann::json toJson() const;
    // Nothing when the JSON is not an object with exactly one type member of the right kind.
    static std::optional<AttributeValue> fromJson(const nlohmann::json& json);

    bool operator==(const AttributeValue& other) const;

private:
    Type m_type = Type::S;
    std::string m_text;
    nlohmann::json m_raw; // Other only
};

using Item = std::map<std::string, AttributeValue>;

nlohmann::json itemToJson(const Item& item);
// Nothing when the JSON is not an object of attribute values.
std::optional<Item> itemFromJson(const nlohmann::json& json);

} // namespace aws
