// The decoders every answer of the service goes through: what they accept, what they refuse and the field they
// name when they refuse it.

import { describe, expect, it } from 'vitest';
import { QuillmarkError } from './errors';
import {
  DecodeError,
  MALFORMED_DATA_CODE,
  answer,
  array,
  boolean,
  nullable,
  number,
  object,
  optional,
  optionalNullable,
  text,
  type AnswerDecoder,
} from './decode';

const shareAnswer = answer(
  'share answer',
  object({
    shareId: text,
    count: number,
    open: optional(boolean),
    revokedAt: nullable(text),
    note: optionalNullable(text),
    members: array(object({ userId: text })),
  }),
);

const GOOD = { shareId: 's1', count: 2, revokedAt: null, members: [{ userId: 'u1' }] };

describe('answer decoders', () => {
  it.each<{ name: string; value: unknown; expected: unknown }>([
    {
      name: 'a complete answer, absent optionals left out and a null kept where null means something',
      value: GOOD,
      expected: { shareId: 's1', count: 2, revokedAt: null, members: [{ userId: 'u1' }] },
    },
    {
      name: 'fields the record does not declare, ignored and left out',
      value: { ...GOOD, extra: { deep: true }, members: [{ userId: 'u1', role: 'x' }] },
      expected: { shareId: 's1', count: 2, revokedAt: null, members: [{ userId: 'u1' }] },
    },
    {
      name: 'an optional field sent as null, read as absent',
      value: { ...GOOD, open: null },
      expected: { shareId: 's1', count: 2, revokedAt: null, members: [{ userId: 'u1' }] },
    },
    {
      name: 'a nullable field left out, read as null; an optional nullable one keeps its null',
      value: { shareId: 's1', count: 0, members: [], note: null, open: true },
      expected: { shareId: 's1', count: 0, revokedAt: null, members: [], note: null, open: true },
    },
  ])('reads $name', ({ value, expected }) => {
    expect(shareAnswer(value)).toEqual(expected);
  });

  it.each<{ name: string; value: unknown; message: string }>([
    { name: 'null where the answer object is expected', value: null, message: 'share answer is not an object' },
    { name: 'a list where the answer object is expected', value: [GOOD], message: 'share answer is not an object' },
    {
      name: 'a missing required field',
      value: { ...GOOD, shareId: undefined },
      message: 'share answer: "shareId" is not a text',
    },
    { name: 'a number sent as text', value: { ...GOOD, count: '2' }, message: 'share answer: "count" is not a number' },
    {
      name: 'a number that is not finite',
      value: { ...GOOD, count: Number.NaN },
      message: 'share answer: "count" is not a number',
    },
    {
      name: 'an optional field of the wrong type',
      value: { ...GOOD, open: 'yes' },
      message: 'share answer: "open" is not true or false',
    },
    {
      name: 'a nullable field of the wrong type',
      value: { ...GOOD, revokedAt: 5 },
      message: 'share answer: "revokedAt" is not a text',
    },
    {
      name: 'null where a list is expected',
      value: { ...GOOD, members: null },
      message: 'share answer: "members" is not a list',
    },
    {
      name: 'a malformed element of a list, named by its place',
      value: { ...GOOD, members: [{ userId: 'u1' }, { userId: 7 }] },
      message: 'share answer: "members"[1]: "userId" is not a text',
    },
    {
      name: 'null where a record inside the list is expected',
      value: { ...GOOD, members: [null] },
      message: 'share answer: "members"[0] is not an object',
    },
  ])('refuses $name with the malformed-data error naming the field', ({ value, message }) => {
    const refusal = captured(shareAnswer, value);
    expect(refusal).toBeInstanceOf(DecodeError);
    expect(refusal).toBeInstanceOf(QuillmarkError);
    expect(refusal).toMatchObject({ code: MALFORMED_DATA_CODE, message });
  });
});

function captured<T>(decode: AnswerDecoder<T>, value: unknown): unknown {
  try {
    decode(value);
  } catch (error: unknown) {
    return error;
  }
  throw new Error('the decoder accepted the value');
}
