// Template body of call_with_fresh_token, declared in auth.hpp.
#pragma once

namespace va::account {

template <class T>
asio::awaitable<ApiResult<T>> call_with_fresh_token(std::shared_ptr<AccountState> state, TokenCall<T> call) {
  auto first_token = ensure_access_token(state);
  tl::expected<std::string, std::string> token = co_await std::move(first_token);
  if (!token) co_return api_fail(token.error());
  auto first = call(std::move(*token));
  ApiResult<T> result = co_await std::move(first);
  if (result || result.error().status != 401) co_return result;

  expire_access_token(*state);
  auto second_token = ensure_access_token(state);
  token = co_await std::move(second_token);
  if (!token) co_return api_fail(token.error());
  auto second = call(std::move(*token));
  result = co_await std::move(second);
  if (!result && result.error().status == 401) log_second_unauthorized();
  co_return result;
}

}  // namespace va::account
