/*
 * Converts typed attribute values and whole items to and from the service's JSON form. S and N
 * values are kept as text, and any other type is kept as its raw JSON, so it goes back out
 * unchanged.
 */
#include "platform/aws/AttributeValue.h"

namespace aws {

AttributeValue AttributeValue::S(std::string text) {
    AttributeValue v;
    v.m_type = Type::S;
    v.m_text = std::move(text);
    return v;
}

AttributeValue AttributeValue::N(std::string number) {
    AttributeValue v;
    v.m_type = Type::N;
    v.m_text = std::move(number);
    return v;
}

// N(-42) holds the text "-42".
AttributeValue AttributeValue::N(long long number) { return N(std::to_string(number)); }

nlohmann::json AttributeValue::toJson() const {
    switch (m_type) {
    case Type::S: return {{"S", m_text}};
    case Type::N: return {{"N", m_text}};
    case Type::Other: break;
    }
    return m_raw;
}

std::optional<AttributeValue> AttributeValue::fromJson(const nlohmann::json& json) {
    if (!json.is_object() || json.size() != 1) return std::nullopt;
    auto it = json.begin();
    // A one-member object under S or N must hold a string: {"N": "5"} is accepted, {"N": 5} is
    // refused.
    if (it.key() == "S" || it.key() == "N") {
        if (!it.value().is_string()) return std::nullopt;
        return it.key() == "S" ? S(it.value().get<std::string>()) : N(it.value().get<std::string>());
    }
    // Any other single member, such as {"BOOL": true}, is kept whole.
    AttributeValue v;
    v.m_type = Type::Other;
    v.m_raw = json;
    return v;
}

bool AttributeValue::operator==(const AttributeValue& other) const {
    // m_raw stays null for S and N, so two Other values are equal only when their JSON is
    // identical.
    return m_type == other.m_type && m_text == other.m_text && m_raw == other.m_raw;
}

nlohmann::json itemToJson(const Item& item) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, value] : item) out[name] = value.toJson();
    return out;
}

std::optional<Item> itemFromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    Item item;
    for (auto it = json.begin(); it != json.end(); ++it) {
        auto value = AttributeValue::fromJson(it.value());
        // One unreadable value rejects the whole item.
        if (!value) return std::nullopt;
        item.emplace(it.key(), std::move(*value));
    }
    return item;
}

} // namespace aws
