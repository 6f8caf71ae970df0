// The JSON classes that nearly every test unit uses: the value type, the
// parser and lexer for the two inputs the tests read (character arrays and
// strings), the document builders, the serializer and the stream writer.
// Compiled without optimisation and with the sanitizers, each test unit
// would otherwise compile its own copy of all of them, up to half of a
// unit's compile time and a seventh of the test tree's; declared here, they
// are compiled once, in json_instances.cpp, and each unit calls that copy.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// X(...) is given each class as a template-id (commas and all).
#define TESSVAR_JSON_INSTANCES(X)                                                                                    \
  X(nlohmann::basic_json<>)                                                                                          \
  X(nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>)                  \
  X(nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>)  \
  X(nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>)                 \
  X(nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>) \
  X(nlohmann::detail::json_sax_dom_parser<nlohmann::json>)                                                           \
  X(nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>)                                                  \
  X(nlohmann::detail::serializer<nlohmann::json>)                                                                    \
  X(nlohmann::detail::iter_impl<const nlohmann::json>)                                                               \
  X(nlohmann::detail::output_stream_adapter<char>)

#define TESSVAR_JSON_EXTERN_INSTANCE(...) extern template class __VA_ARGS__;
TESSVAR_JSON_INSTANCES(TESSVAR_JSON_EXTERN_INSTANCE)
#undef TESSVAR_JSON_EXTERN_INSTANCE
